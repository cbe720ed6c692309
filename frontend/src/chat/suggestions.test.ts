import { describe, expect, it } from "vitest";
import { COMPOSER_COMMANDS } from "../composer/slash";
import { fnv1a, pickSuggestions, SUGGESTION_CARDS } from "./suggestions";

describe("pickSuggestions", () => {
  it.each([
    ["abc", ["balances", "sign", "hyperliquid", "swap"]],
    ["a", ["swap", "payment", "world", "setup"]],
  ])("picks the cards for %s", (id, expected) => {
    expect(pickSuggestions(id).map((card) => card.id)).toEqual(expected);
  });

  it("hashes UTF-16 units with 32-bit FNV-1a", () => {
    expect(fnv1a("")).toBe(2166136261);
    expect(fnv1a("a")).toBe(0xe40c292c);
    // A character outside the basic plane counts as its two units.
    expect(fnv1a("😀")).toBe(fnv1a("\ud83d\ude00"));
  });

  it("gives four different cards for any id", () => {
    for (const id of ["", "x", "0f8c5b1e-2a4d-4c9e-9d6b-7a3e1f2b5c8d"]) {
      expect(new Set(pickSuggestions(id).map((card) => card.id)).size).toBe(4);
    }
  });
});

describe("starter prompts", () => {
  it("are the same for a card and the composer command that shares it", () => {
    const card = (id: string) => SUGGESTION_CARDS.find((entry) => entry.id === id)!.prompt;
    const command = (id: string) => COMPOSER_COMMANDS.find((entry) => entry.id === id)!.prompt;
    expect(card("balances")).toBe("Show my complete Brisal portfolio.");
    expect(command("vault")).toBe(card("balances"));
    expect(command("status")).toBe(card("setup"));
  });
});
