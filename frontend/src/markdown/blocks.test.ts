import { describe, expect, it } from "vitest";
import { splitBlocks } from "./blocks";

describe("splitBlocks", () => {
  it.each([
    ["one paragraph", "a\nb", ["a\nb"]],
    ["paragraphs", "a\n\nb\n\n\nc", ["a\n\n", "b\n\n\n", "c"]],
    ["an open tail after a blank line", "a\n\n", ["a\n\n"]],
    ["a fence holding blank lines", "```js\nx\n\ny\n```\n\nz", ["```js\nx\n\ny\n```\n\n", "z"]],
    ["an unclosed fence", "~~~\na\n\nb", ["~~~\na\n\nb"]],
    ["a shorter closing fence", "````\na\n```\n\nb", ["````\na\n```\n\nb"]],
    ["an indented continuation", "1. item\n\n    more\n\nnext", ["1. item\n\n    more\n\n", "next"]],
    ["a table", "|a|b|\n|-|-|\n|1|2|\n\ntext", ["|a|b|\n|-|-|\n|1|2|\n\n", "text"]],
  ])("%s", (_name, text, blocks) => {
    const split = splitBlocks(text);
    expect(split.blocks).toEqual(blocks);
    expect(split.blocks.join("")).toBe(text);
  });

  it("gives the same blocks streamed in any pieces as in one go, keeping finished blocks", () => {
    const text = "# Title\n\nPara one\ncontinues.\n\n```\ncode\n\nmore\n```\n\n- a\n- b\n\n    indented\n\nEnd.";
    for (const size of [1, 3, 7]) {
      let split = splitBlocks("");
      for (let i = size; i < text.length + size; i += size) {
        const next = splitBlocks(text.slice(0, i), split);
        for (let b = 0; b < split.blocks.length - 1; b++) expect(next.blocks[b]).toBe(split.blocks[b]);
        split = next;
      }
      expect(split.blocks).toEqual(splitBlocks(text).blocks);
    }
  });

  it("starts over when the text is replaced", () => {
    const first = splitBlocks("a\n\nb");
    expect(splitBlocks("error", first).blocks).toEqual(["error"]);
  });
});
