import { describe, expect, it } from "vitest";
import { definitions, splitBlocks } from "./blocks";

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
    ["a loose list", "- a\n\n- b\n\n1. c\n\nd", ["- a\n\n- b\n\n1. c\n\n", "d"]],
    ["a list after a paragraph line", "p\n* a\n\n* b", ["p\n* a\n\n* b"]],
    ["a list item after a paragraph", "p\n\n- a", ["p\n\n", "- a"]],
  ])("%s", (_name, text, blocks) => {
    const split = splitBlocks(text);
    expect(split.blocks).toEqual(blocks);
    expect(split.blocks.join("")).toBe(text);
  });

  it("gives the same blocks streamed in any pieces as in one go, keeping finished blocks", () => {
    const text =
      "# Title\n\nPara one\ncontinues.\n\n```\ncode\n\nmore\n```\n\n- a\n- b\n\n    indented\n\n- c\n\n  \nEnd.\n\n~~~\nx";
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

  it("resumes a long text at its last line rather than scanning it again", () => {
    const head = "para\n\n".repeat(1000);
    const split = splitBlocks(head + "tail");
    expect(split.scan.lineStart).toBe(head.length);
    const next = splitBlocks(head + "tail more\n\nnext", split);
    expect(next.blocks.slice(-3)).toEqual(["para\n\n", "tail more\n\n", "next"]);
    expect(next.blocks).toHaveLength(1002);
  });
});

describe("definitions", () => {
  it.each([
    ["none", "a [b] c\n\n[x] y", ""],
    [
      "links and a footnote with its continuation",
      "t[^n] [z]\n\n[z]: https://e.com\n[^n]: note\n    more\nafter",
      "[z]: https://e.com\n\n[^n]: note\n    more",
    ],
  ])("%s", (_name, text, found) => {
    expect(definitions(text)).toBe(found);
  });
});
