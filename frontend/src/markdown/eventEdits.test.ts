import type { Event } from "micromark-util-types";
import { describe, expect, it } from "vitest";
import { EditMap } from "./eventEdits";

// Events stand for themselves here: the edits only move them.
const events = (...names: string[]) => names as unknown as Event[];

type Edit = [kind: "add" | "addBefore", at: number, remove: number, add: string[]];

/** The edits applied one at a time from the last place to the first, each after what is there. */
function reference(list: string[], edits: Edit[]): string[] {
  const at = new Map<number, { remove: number; add: string[] }>();
  for (const [kind, index, remove, add] of edits) {
    const one = at.get(index) ?? { remove: 0, add: [] };
    one.remove += remove;
    one.add = kind === "add" ? [...one.add, ...add] : [...add, ...one.add];
    at.set(index, one);
  }
  const result = [...list];
  for (const [index, { remove, add }] of [...at].sort((a, b) => b[0] - a[0])) result.splice(index, remove, ...add);
  return result;
}

describe("EditMap", () => {
  const list = ["a", "b", "c", "d", "e", "f"];
  it.each<[string, Edit[]]>([
    ["no edits", []],
    [
      "an insertion and a removal near the end (a closing list)",
      [
        ["add", 4, 0, ["x", "y"]],
        ["add", 5, 1, []],
      ],
    ],
    [
      "edits given out of order",
      [
        ["add", 5, 1, ["z"]],
        ["add", 0, 0, ["s"]],
        ["add", 2, 2, []],
      ],
    ],
    [
      "edits at one place, after and before",
      [
        ["add", 3, 1, ["p"]],
        ["add", 3, 0, ["q"]],
        ["addBefore", 3, 1, ["o"]],
      ],
    ],
    ["an insertion at the end", [["add", 6, 0, ["end"]]]],
    ["an empty edit", [["add", 2, 0, []]]],
  ])("%s: the events come out as the edits say", (_, edits) => {
    const map = new EditMap();
    for (const [kind, at, remove, add] of edits) map[kind](at, remove, events(...add));
    const edited = events(...list);
    map.consume(edited);
    expect(edited).toEqual(reference(list, edits));
    // A consumed map is empty.
    map.consume(edited);
    expect(edited).toEqual(reference(list, edits));
  });
});
