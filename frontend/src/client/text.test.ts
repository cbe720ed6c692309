import { describe, expect, it } from "vitest";
import { cutUnits, keepLastUnits, toWellFormed, toWellFormedFallback } from "./text";

const FACE = "\u{1F600}"; // two code units

describe("cutUnits", () => {
  it.each([
    ["shorter than the limit", "abc", 5, "abc"],
    ["exactly the limit", "abcde", 5, "abcde"],
    ["plain cut", "abcdef", 3, "abc"],
    ["cut between two pairs", `${FACE}${FACE}`, 2, FACE],
    ["cut inside a pair drops its first half", `a${FACE}b`, 2, "a"],
    ["zero units", "abc", 0, ""],
  ])("%s", (_, text, units, expected) => {
    expect(cutUnits(text, units)).toBe(expected);
  });
});

describe("keepLastUnits", () => {
  it.each([
    ["shorter than the limit", "abc", 5, "abc"],
    ["plain cut", "abcdef", 3, "def"],
    ["cut inside a pair drops its second half", `a${FACE}b`, 2, "b"],
    ["cut before a pair keeps it", `a${FACE}b`, 3, `${FACE}b`],
  ])("%s", (_, text, units, expected) => {
    expect(keepLastUnits(text, units)).toBe(expected);
  });
});

describe("well-formed strings", () => {
  const cases: [string, string, string][] = [
    ["a pair stays", `x${FACE}y`, `x${FACE}y`],
    ["lone high surrogate", "a\uD83D", "a\uFFFD"],
    ["lone low surrogate", "\uDE00b", "\uFFFDb"],
    ["two high surrogates before a low", "\uD83D\uD83D\uDE00", `\uFFFD${FACE}`],
    ["reversed pair", "\uDE00\uD83D", "\uFFFD\uFFFD"],
  ];
  it.each(cases)("%s", (_, text, expected) => {
    expect(toWellFormedFallback(text)).toBe(expected);
    expect(toWellFormed(text)).toBe(expected);
  });
});
