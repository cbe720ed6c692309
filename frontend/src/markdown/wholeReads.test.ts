import { describe, expect, it } from "vitest";
import type { BlockTree } from "./blockTree";
import { createWholeReads } from "./wholeReads";

const tree = (name: string): BlockTree => ({ type: "root", children: [{ type: "text", value: name }] });

describe("answers read whole", () => {
  // Each step: put [id, text] or get [id, text]; what the gets find, by the tree's text.
  it.each([
    [
      "finds a message by its id and its very text",
      [
        ["put", "a", "xx"],
        ["get", "a", "xx"],
      ],
      ["xx"],
    ],
    [
      "misses a message whose text changed",
      [
        ["put", "a", "xx"],
        ["get", "a", "xy"],
      ],
      [undefined],
    ],
    [
      "misses another message with the same text",
      [
        ["put", "a", "xx"],
        ["get", "b", "xx"],
      ],
      [undefined],
    ],
    [
      "lets the least recently used go once the texts pass the bound",
      [
        ["put", "a", "aaaa"],
        ["put", "b", "bbbb"],
        ["get", "a", "aaaa"],
        ["put", "c", "cccc"],
        ["get", "b", "bbbb"],
        ["get", "a", "aaaa"],
        ["get", "c", "cccc"],
      ],
      ["aaaa", undefined, "aaaa", "cccc"],
    ],
    [
      "keeps no text longer than the bound",
      [
        ["put", "a", "aaaaaaaaaaa"],
        ["get", "a", "aaaaaaaaaaa"],
      ],
      [undefined],
    ],
    [
      "counts a message read again with another text once",
      [
        ["put", "a", "aaaaa"],
        ["put", "a", "aaaab"],
        ["put", "b", "bbbbb"],
        ["get", "a", "aaaab"],
        ["get", "a", "aaaaa"],
      ],
      ["aaaab", undefined],
    ],
  ] as const)("%s", (_name, steps, found) => {
    const reads = createWholeReads(10);
    const seen: (string | undefined)[] = [];
    for (const [op, id, text] of steps) {
      if (op === "put") reads.put(id, text, tree(text));
      else seen.push((reads.get(id, text)?.children[0] as { value: string } | undefined)?.value);
    }
    expect(seen).toEqual(found);
  });
});
