// Measures how fast the parser's workers split a long answer that came at once, against the standard reading of the
// same text (parse and HTML step), and prints the figures; nothing here asserts a time.
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { it } from "vitest";
import { aheadKey, parseBlock, SPLIT_SPAN } from "../src/markdown/blockTree";

const WORDS = (
  "the wallet holds a balance across two chains and the card keeps a small amount for fees while " +
  "every order placed today settles before the market closes so nothing moves without your approval"
).split(" ");
const words = (block: number, count: number) =>
  Array.from({ length: count }, (_, i) => WORDS[(block * 7 + i) % WORDS.length]).join(" ");

/** Written in sections: paragraphs of 60 words, a list every seventh block, a heading every eleventh. */
function sections(bytes: number): string {
  let text = "";
  for (let block = 1; text.length < bytes; block++) {
    if (block % 11 === 0) text += `### Section ${block}\n\n`;
    else if (block % 7 === 0)
      text += `${Array.from({ length: 5 }, (_, i) => `- ${words(block + i, 8)}`).join("\n")}\n\n`;
    else text += `Paragraph ${block}: ${words(block, 60)}.\n\n`;
  }
  return text;
}

/** The same with a link in every third paragraph. */
const linked = (bytes: number) =>
  sections(bytes).replace(/(Paragraph \d*[05]: \w+)/g, "$1 [the explorer](https://example.com/address/abc)");

const standard = unified().use(remarkParse).use(remarkGfm, { singleTilde: false }).use(remarkRehype).freeze();

function perSplit(read: (piece: string) => void, text: string, rounds: number): number {
  const pieces = Array.from({ length: Math.floor(text.length / SPLIT_SPAN) }, (_, i) =>
    text.slice(i * SPLIT_SPAN, (i + 1) * SPLIT_SPAN),
  );
  let best = Infinity;
  for (let round = 0; round < rounds; round++) {
    const start = performance.now();
    for (const piece of pieces) read(piece);
    best = Math.min(best, (performance.now() - start) / pieces.length);
  }
  return best;
}

it("splits a long answer read ahead", () => {
  for (const [name, text] of [
    ["sections", sections(16 * SPLIT_SPAN)],
    ["sections with links", linked(16 * SPLIT_SPAN)],
  ] as const) {
    const split = perSplit((piece) => parseBlock(aheadKey(piece, false)), text, 5);
    const reference = perSplit((piece) => standard.runSync(standard.parse(piece)), text, 5);
    console.log(
      `${name}: ${split.toFixed(1)} ms a split of ${SPLIT_SPAN / 1024} KB, standard reading ${reference.toFixed(1)} ms: ${(split / reference).toFixed(2)}×`,
    );
  }
});
