import { describe, expect, it } from "vitest";
import { definitions, splitBlocks } from "./blocks";

describe("splitBlocks", () => {
  it.each([
    ["one paragraph", "a\nb\n", ["a\nb\n"]],
    ["paragraphs", "a\n\nb\n\n\nc\n", ["a\n\n", "b\n\n\n", "c\n"]],
    ["an open tail after a blank line", "a\n\n", ["a\n\n"]],
    ["a last line still being written decides nothing", "Intro\n\n- a\n\n1", ["Intro\n\n", "- a\n\n1"]],
    ["a CR at the end may be half a CRLF", "a\n\nb\r", ["a\n\nb\r"]],
    ["CRLF and CR line endings", "a\r\n\r\nb\r\rc\n", ["a\r\n\r\n", "b\r\r", "c\n"]],
    ["a fence holding blank lines", "```js\nx\n\ny\n```\n\nz\n", ["```js\nx\n\ny\n```\n\n", "z\n"]],
    ["an unclosed fence", "~~~\na\n\nb\n", ["~~~\na\n\nb\n"]],
    ["a shorter closing fence", "````\na\n```\n\nb\n", ["````\na\n```\n\nb\n"]],
    ["an HTML comment holding blank lines", "<!--\n\nx\n\n-->\n\ny\n", ["<!--\n\nx\n\n-->\n\n", "y\n"]],
    ["an HTML block a blank line ends", "<div>\n\ny\n", ["<div>\n\n", "y\n"]],
    ["an indented continuation", "1. item\n\n    more\n\nnext\n", ["1. item\n\n    more\n\n", "next\n"]],
    ["a table", "|a|b|\n|-|-|\n|1|2|\n\ntext\n", ["|a|b|\n|-|-|\n|1|2|\n\n", "text\n"]],
    ["a loose list", "- a\n\n- b\n\n1. c\n\nd\n", ["- a\n\n- b\n\n1. c\n\n", "d\n"]],
    ["a list after a paragraph line", "p\n* a\n\n* b\n", ["p\n* a\n\n* b\n"]],
    ["a list item after a paragraph", "p\n\n- a\n", ["p\n\n", "- a\n"]],
    [
      "a fence inside a list item, then one at the top level",
      "- a\n\n  ```\n  x\n\n  ```\n\n```\nq\n\nr\n```\n\nz\n",
      ["- a\n\n  ```\n  x\n\n  ```\n\n", "```\nq\n\nr\n```\n\n", "z\n"],
    ],
    [
      "a fence after a lazy line may or may not be the item's: no more splits",
      "- a\nlazy\n  ```\n\nb\n\nc\n",
      ["- a\nlazy\n  ```\n\nb\n\nc\n"],
    ],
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

  it("splits at the last line of a text that is final", () => {
    const open = splitBlocks("a\n\n- b\n\nc");
    expect(open.blocks).toEqual(["a\n\n", "- b\n\nc"]);
    expect(splitBlocks("a\n\n- b\n\nc", open, true).blocks).toEqual(["a\n\n", "- b\n\n", "c"]);
    expect(splitBlocks("a\n\n- b\n\nc d\n\ne", splitBlocks("a\n\n- b\n\nc", open, true)).blocks).toEqual([
      "a\n\n",
      "- b\n\n",
      "c d\n\ne",
    ]);
  });

  it("starts over when the text is replaced", () => {
    const first = splitBlocks("a\n\nb");
    expect(splitBlocks("error", first).blocks).toEqual(["error"]);
  });

  it("resumes a long text at its last line rather than scanning it again", () => {
    const head = "para\n\n".repeat(1000);
    const split = splitBlocks(head + "tail");
    expect(split.scan.lineStart).toBe(head.length);
    const next = splitBlocks(head + "tail more\n\nnext\n", split);
    expect(next.blocks.slice(-3)).toEqual(["para\n\n", "tail more\n\n", "next\n"]);
    expect(next.blocks).toHaveLength(1002);
  });
});

describe("definitions", () => {
  it.each([
    ["none", "a [b] c\n\n[x] y", ""],
    ["none inside code or a paragraph", "```\n[x]: https://e.com\n```\n\np\n[y]: https://e.com", ""],
    [
      "links and a footnote with its continuation",
      "t[^n] [z]\n\n[z]: https://e.com\n[^n]: note\n    more\nlazy\n\n    second\n\n# after",
      "[z]: https://e.com\n\n[^n]: note\n    more\nlazy\n\n    second",
    ],
  ])("%s", (_name, text, found) => {
    expect(definitions(text)).toBe(found);
  });
});
