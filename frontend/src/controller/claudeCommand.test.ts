import { describe, expect, it } from "vitest";
import { claudeCommandRefusal } from "./claudeCommand";
// The application refuses by the same table (its agents tests read it too).
import table from "./claudeCommandWords.json";

describe("a Claude message's command word", () => {
  it.each(table)("$prompt", ({ prompt, word }) => {
    expect(claudeCommandRefusal(prompt)).toBe(
      word === ""
        ? undefined
        : `Claude may read a message that begins with \u201c${word}\u201d as one of its own commands, so it ` +
            "wasn\u2019t sent. To send it as text, start the message with another character, such as a quotation mark.",
    );
  });
});
