import { describe, expect, it } from "vitest";
import { cutUnits, keepLastUnits } from "./text";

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
