// The page's answers against the standard reading: random Markdown made of every construct GFM has, and the cases
// that once disagreed, drawn by the page streamed in random cuts and at once, must show what remark-parse +
// remark-gfm + remark-rehype and the page's link filter draw for the whole text.
//
// A run draws 1,000 short random texts and 8 above the fold limit, about a minute with the table of cases. Deeper runs
// set the counts, and a failing run's seed (printed in the test's name) reproduces it. CI runs one fixed seed, so that
// its verdict depends on the code alone; elsewhere each run draws a new one:
//   MARKDOWN_SHORT=3000 MARKDOWN_LONG=30 MARKDOWN_SEED=1234 npx vitest run src/markdown/differential.test.tsx
import { act, fireEvent, render } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeTransport } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import { parseBlock, SPLIT_SPAN } from "./blockTree";
import {
  createBlockTrees,
  WARM_UP,
  type BlockTrees,
  type ParseReply,
  type ParseRequest,
  type ParserWorker,
} from "./blockTrees";
import MarkdownMessage, { BlockTreesContext, FOLD_LIMIT, WholeMarkdown } from "./MarkdownMessage";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { random } from "../test/random";

const SEED = Number(process.env.MARKDOWN_SEED ?? (process.env.CI ? 1 : Date.now() % 1_000_000));
const SHORT_TEXTS = Number(process.env.MARKDOWN_SHORT ?? 1000);
const LONG_TEXTS = Number(process.env.MARKDOWN_LONG ?? 8);

type Next = () => number;
const pick = <T,>(next: Next, list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
const upTo = (next: Next, count: number) => Math.floor(next() * (count + 1));

const LABELS = ["1", "a", "Docs", "docs", "x y", "ü", "2", " x ", "a\\*b"];
const WORDS = ["alpha", "beta", "gamma", "ünï", "😀", "𝔘", "wallet", "moved", "12", "x_y", "a*b"];

function inline(next: Next): string {
  const parts: string[] = [];
  for (let i = 1 + upTo(next, 6); i > 0; i--) {
    const word = pick(next, WORDS);
    parts.push(
      pick(next, [
        word,
        word,
        `*${word}*`,
        `**${word}**`,
        `\`${word}\``,
        `~~${word}~~`,
        `~${word}~`,
        `[${word}](https://example.com/${word.length})`,
        `[${word}](file:x)`,
        `[${pick(next, LABELS)}]`,
        `[${word}][${pick(next, LABELS)}]`,
        `[^${pick(next, LABELS)}]`,
        `![${word}](https://example.com/i.png)`,
        "https://example.com/bare",
        "www.example.com",
        `<b>${word}</b>`,
        "\\*",
        "\\[",
        "&amp;",
        "&#x1F600;",
        "<https://example.com/auto>",
        "`a\tb`",
        `[${word}](brisal-desktop://settings/zoom/in)`,
      ]),
    );
  }
  return parts.join(" ");
}

function block(next: Next, depth = 0): string {
  const kinds = [
    () => inline(next),
    () => `${inline(next)}${pick(next, ["\n", "  \n", "\\\n", "\t\n"])}${inline(next)}`,
    () => `${inline(next)}\n${pick(next, ["1. x", "2. x", "- x", "-", "\tcode", "    code", "> q", "# h"])}`,
    () => `${"#".repeat(1 + upTo(next, 5))} ${inline(next)}${next() < 0.2 ? " ##" : ""}`,
    () => `${inline(next)}\n${pick(next, ["===", "---", "-", "= ="])}`,
    () => pick(next, ["***", "---", "___", "- - -", "* * *", "_ _ _", "   ---", " * * * *", "-- -"]),
    () => list(next, depth),
    () => {
      const fence = pick(next, ["```", "~~~", "````"]);
      const body = `${inline(next)}\n\n${pick(next, ["[a]: https://example.com/code", "code", "- x"])}`;
      return next() < 0.2 ? `${fence}${pick(next, ["js", " ts x", ""])}\n${body}` : `${fence}js\n${body}\n${fence}`;
    },
    () => `    ${inline(next)}\n    more\n\n    code`,
    () => `\t${inline(next)}\n \tmore`,
    () => table(next),
    () =>
      `> ${inline(next)}\n${pick(next, ["> ", "", "> - ", "> > "])}${inline(next)}${next() < 0.3 ? `\n${inline(next)}` : ""}`,
    () =>
      pick(next, [
        "<script>\nx\n\ny\n</script>",
        "<!--\nc\n\nd\n-->",
        "<?php\n\nx ?>",
        "<!DOCTYPE html>",
        "<![CDATA[\na\n\n]]>",
        "<div>\n*x*\n</div>",
        "<custom-tag>\nz",
        "<!-->",
        "<!--->",
        "<?>",
        "<pre>\nq\n</pre>",
        "<!-- open\n\nstill",
      ]),
    () =>
      `[${pick(next, LABELS)}]: ${pick(next, ["https://example.com/d", "<https://example.com/e f>", "file:y", 'https://example.com/t "T"', 'https://example.com/t?a=1&amp;b=\\* "T (x) \\"q\\""', "<https://example.com/e f> 'two\nlines'"])}`,
    () => `[${pick(next, LABELS)}]:\n  https://example.com/m\n  'title'`,
    () =>
      `[^${pick(next, LABELS)}]: ${inline(next)}${pick(next, ["", `\n    ${inline(next)}`, `\n\n    ${inline(next)}\n\n        code`])}`,
    () => `[${pick(next, LABELS)}]: ${pick(next, ["Smith, J. (2020). On effects.", "not a url at all"])}`,
  ];
  return pick(next, depth > 1 ? kinds.slice(0, 6) : kinds)();
}

function list(next: Next, depth: number): string {
  const ordered = next() < 0.4;
  const marker = ordered ? pick(next, ["1.", "1)", "3.", "10."]) : pick(next, ["-", "*", "+"]);
  const items: string[] = [];
  const loose = next() < 0.4;
  for (let i = 1 + upTo(next, 3); i > 0; i--) {
    const width = marker.length + 1;
    const pad = " ".repeat(width);
    let item = `${marker}${pick(next, [" ", " ", " ", "\t", "\n   "])}${pick(next, ["", "", "[ ] ", "[x] "])}${inline(next)}`;
    const extra = upTo(next, 3);
    if (extra === 1) item += `\n${inline(next)}`; // lazy line
    if (extra === 2) item += `\n\n${pad}${block(next, depth + 1).replace(/\n/g, `\n${pad}`)}`;
    if (extra === 3) item += `\n${pad}${pick(next, ["```", "- nested", "1. nested", "> q"])}\n${pad}x`;
    items.push(item);
  }
  return items.join(loose ? "\n\n" : "\n");
}

function table(next: Next): string {
  const columns = 1 + upTo(next, 2);
  const outer = next() < 0.8 ? "|" : "";
  const cell = () => `${inline(next)}${next() < 0.1 ? " \\| x" : ""}`;
  const row = () => `${outer} ${Array.from({ length: columns }, cell).join(" | ")} ${outer}`;
  const delimiter = `${outer}${Array.from({ length: columns }, () => pick(next, ["---", ":--", "--:", ":-:"])).join("|")}${outer}`;
  const rows = Array.from({ length: upTo(next, 3) }, row);
  return [row(), delimiter, ...rows].join("\n");
}

function text(next: Next, length: number): string {
  const blocks: string[] = [];
  let size = 0;
  while (size < length) {
    const one = block(next);
    blocks.push(one);
    size += one.length;
  }
  let joined = "";
  blocks.forEach((one, i) => {
    joined += one;
    if (i < blocks.length - 1) joined += pick(next, ["\n\n", "\n\n", "\n", "\n\n\n", "\n  \n"]);
  });
  if (next() < 0.3) joined += "\n";
  const ending = next();
  if (ending < 0.15) return joined.replace(/\n/g, "\r\n");
  if (ending < 0.2) return joined.replace(/\n/g, "\r");
  return joined;
}

/** Long answers, past what a short answer is read whole at, whose splits once read otherwise than the whole text. */
export const LONG_SHAPES: [string, string][] = [
  [
    "a heading underlined after a definition, across a split's first piece",
    `${"x".repeat(4080)}\n\n[a]: x\nHeading\n---\n\n${"y".repeat(45051)}`,
  ],
  [
    "a definition's line inside an HTML block read ahead",
    `${`${"a".repeat(72)}\n\n`.repeat(361)}<script>\n${`${"x".repeat(10)}\n\n`.repeat(482)}[^n]: x\n\n</script>\n\n${`See[^n]. ${"w".repeat(175)}\n\n`.repeat(3)}${"y".repeat(16068)}`,
  ],
  ["a list after an item holding only indented code", `1.\n\n    a\n2. b\n\n${"y".repeat(49137)}`],
  [
    "a list item defining a label that links after it use",
    `${Array.from({ length: 700 }, (_, i) => `Paragraph ${i} of a long answer, with [docs] links.`).join("\n\n")}\n\n- first\n\n  [docs]: https://example.com/right\n\n      code in the item\n- second [docs]\n\n${"Then [docs].\n".repeat(20)}\n[docs]: https://example.com/wrong\n`,
  ],
];

// The issue's cases and their neighbours.
const longParagraphs = (count: number) =>
  Array.from({ length: count }, (_, i) => `Paragraph ${i} of a long answer, ünïcode 😀.`).join("\n\n");
export const CASES: [string, string][] = [
  ["a citation that is no definition", "As shown in [1].\n\n[1]: Smith, J. (2020). On effects."],
  [
    "a long answer ending in a citation list",
    `${longParagraphs(400)} See [1] and [2].\n\n[1]: Smith, J. (2020). On effects.\n[2]: Doe, A. (2021). More.\n[3]: Roe, B. (2019). Less.\n[4]: Poe, C. (2018). None.\n[5]: Li, D. (2017). All.`,
  ],
  ["a footnote after a rule", "Text[^a].\n\n---\n[^a]: The note."],
  ["a definition after a heading", "See [1].\n\n## References\n[1]: https://example.com/one"],
  ["a label defined twice", "[a] and [A]\n\n[a]: https://example.com/first\n[A]: https://example.com/second"],
  ["a definition in a fence in a list item", "- item\n\n  ```\n  [a]: https://example.com/no\n  ```\n\n[a] stays text"],
  ["a lazy line and an indented fence", `- a\nlazy\n  \`\`\`\n\nb\n\n${longParagraphs(300)}\n\nthe end`],
  [
    "footnotes cited in a long table",
    `Before[^t].\n\n| a | b |\n|---|---|\n${Array.from({ length: 500 }, (_, i) => `| row ${i}${i % 100 === 3 ? "[^t]" : ""} | ${"x".repeat(30)} |`).join("\n")}\n\n[^t]: The table's note.`,
  ],
  ["spaced rules", "- - -\n\n* * *\n\n_ _ _\n\n- a\n- - -\n- b"],
  ["HTML comments and instructions of odd shapes", "<!-->\n\na\n\n<!--->\n\nb\n\n<?>\n\nc"],
  ["an unclosed fence in a list item", "- ```\n  code\n\n"],
  ["a list whose last line ends the answer", "a\n\n- b\n\nc"],
  ["a setext heading made by the last line", "Title\n==="],
  ["a table made by the last line", "| a | b |\n|---|---|"],
  [
    "a reference to a later definition in a long answer",
    `[x] first\n\n${longParagraphs(400)}\n\n[x]: https://example.com/x`,
  ],
  ["a footnote inside a footnote", "a[^1]\n\n[^1]: one[^2]\n\n[^2]: two"],
  ["a definition in a block quote", "> [q]: https://example.com/q\n\n[q]"],
  ["CR and CRLF", "a\r\n\r\n- b\r\n- c\r\rd\r"],
  [
    "a footnote cited only in a cell past the table's columns",
    "| x |\n|---|\n| 1 | [^a] |\n| [^b] |\n\nThen [^a].\n\n[^a]: A.\n[^b]: B.",
  ],
  [
    "a label written with spaces inside its brackets",
    "[x] and [ y ]\n\n[ x ]: https://example.com/x\n[y]: https://example.com/y",
  ],
  ["a label holding an escape", "[a\\*b] and [^n\\_1]\n\n[a\\*b]: https://example.com/e\n\n[^n\\_1]: Note."],
  [
    "a reference across the lines of a block quote",
    "> see [x\n> y] and [z\n>w]\n\n[x y]: https://example.com/q\n[z w]: https://example.com/w",
  ],
  [
    "definitions in containers, with escapes, entities and titles over lines",
    'See [a], [b], [c], [d] and [e].\n\n- [a]: <https://example.com/a b> "T \\"q\\" &amp; (x)"\n\n> [b]: https://example.com/b?x=1&amp;y=\\*2\n> \'two\n> lines\'\n\n- x\n\n  [c]:\n  https://example.com/c\n  (paren \\) title)\n\n[d]: https://example.com/d "title\n# not a heading"\n[e]: <> "&#42;"',
  ],
  [
    "a footnote and links defined together in a list item",
    "[x] and [^n] and [y]\n\n- item\n  [^n]: note\n\n  [x]: https://example.com/x\n- [y]: https://example.com/y\n  [^m]: other",
  ],
  [
    "a list after an indented code block after a list, in a long run of both",
    "Steps:\n\n  10.\n     [x] a\n  10.\n     b\n  10.\t[ ] c\n\n[x]: https://example.com/x",
  ],
  ["a surrogate pair across everything", "😀[^😀]\n\n[^😀]: 𝔘\n\n[😀]: https://example.com/s\n\n[😀]"],
  ...LONG_SHAPES,
];

// Blocks of every construct, the ones the parser reads otherwise after some blocks among them: a quote ending in a
// fence or in an empty `>` line, indented code with blank lines, list items numbered other than 1 and empty ones,
// and what may stand on the line right after a paragraph.
const EDGE_BLOCKS = [
  "Intro:",
  "> ```\n> x\n> ```",
  ">",
  "    start\n\n    # c\n\n    end",
  "2. step",
  "-",
  "- 2. step",
  "# h",
  "| a |\n|---|\n| 1 |",
  "```\nf\n```",
  "<div>\nx\n</div>",
  "[a]: https://example.com/a",
  "See [a] and [^n].",
];

/** Every ordered pair of edge blocks, the second on the line after the first. */
const EDGE_PAIRS = EDGE_BLOCKS.flatMap((a) => EDGE_BLOCKS.map((b) => `${a}\n${b}`));

/** One text in which every ordered pair of edge blocks stands edge to edge (an Eulerian circuit of the pairs). */
function edgeCircuit(separator: string): string {
  const count = EDGE_BLOCKS.length;
  const used = EDGE_BLOCKS.map(() => 0);
  const path: number[] = [];
  const stack = [0];
  while (stack.length > 0) {
    const at = stack.at(-1)!;
    if (used[at]! < count) stack.push(used[at]!++);
    else path.push(stack.pop()!);
  }
  return path
    .reverse()
    .map((i) => EDGE_BLOCKS[i]!)
    .join(separator);
}

const DEFINITION = "\n\n[^n]: note\n\n[a]: https://example.com/defined";

// A worker that answers each request in a task of its own, a few trees at a time.
class LaggingWorker implements ParserWorker {
  onmessage: ((event: MessageEvent<ParseReply>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  postMessage({ sources }: ParseRequest) {
    for (let i = 0; i < sources.length; i += 3) {
      const run = sources.slice(i, i + 3);
      setTimeout(() => this.onmessage?.({ data: { sources: run, trees: run.map(parseBlock) } } as MessageEvent));
    }
  }
  terminate() {}
}

const context = { conversationId: "c" };

/** The content drawn: group boxes and the page's own controls left out. */
function content(root: Element): string {
  const copy = root.cloneNode(true) as Element;
  copy.querySelectorAll(".md-fold-row, [data-testid=md-revealed]").forEach((node) => node.remove());
  copy.querySelectorAll(".md-group").forEach((group) => group.replaceWith(...group.childNodes));
  copy.querySelectorAll("section [data-at]").forEach((node) => node.removeAttribute("data-at"));
  for (const child of copy.children) child.normalize();
  // Ids as a text drawn alone has them: an answer begins its own with a scope of its own.
  for (const element of copy.querySelectorAll("[id], [href^='#'], [aria-describedby]"))
    for (const name of ["id", "href", "aria-describedby"]) {
      const value = element.getAttribute(name);
      if (value !== null) element.setAttribute(name, value.replace(/^(#?).*?(?=user-content-|footnote-label)/, "$1"));
    }
  // Attributes in one order: a link drawn again may have gained one.
  for (const element of copy.querySelectorAll("*")) {
    const attributes = [...element.attributes].map(({ name, value }) => [name, value] as const).sort();
    for (const [name] of attributes) element.removeAttribute(name);
    for (const [name, value] of attributes) element.setAttribute(name, value);
  }
  // Line breaks between top-level elements draw nothing.
  for (const node of [...copy.childNodes]) if (node.nodeType === 3 && node.textContent!.trim() === "") node.remove();
  return copy.innerHTML;
}

async function settle(root: Element, rounds = 3) {
  let last = "";
  for (let same = 0, i = 0; same < rounds && i < 400; i++) {
    // Blocks left for the next frames are drawn a frame at a time.
    const busy = root.matches("[aria-busy=true]") || root.querySelector("[aria-busy=true]") !== null;
    await act(async () => new Promise((resolve) => setTimeout(resolve, busy ? 20 : 0)));
    const now = root.innerHTML;
    same = now === last && !busy ? same + 1 : 0;
    last = now;
  }
}

/** Opens every fold, as a reader would. */
async function openFolds(root: Element) {
  for (let round = 0; round < 20; round++) {
    const folds = [...root.querySelectorAll<HTMLButtonElement>("[data-testid=md-fold][aria-expanded=false]")];
    if (folds.length === 0) return;
    for (const fold of folds) await act(async () => fireEvent.click(fold));
    await settle(root);
  }
}

function cuts(source: string, next: Next): string[] {
  const count = 1 + upTo(next, 6);
  const at = new Set<number>();
  for (let i = 0; i < count; i++) {
    let cut = next() < 0.5 ? source.indexOf("\n", Math.floor(next() * source.length)) + 1 : 0;
    if (cut <= 0) cut = Math.floor(next() * source.length);
    if (cut > 0 && cut < source.length) at.add(cut);
  }
  const sorted = [...at].sort((a, b) => a - b);
  return [...sorted, source.length].map((end) => source.slice(0, end));
}

/** The heads of `source` that end at each character, or at each line end. */
const byCharacters = (source: string) => Array.from({ length: source.length }, (_, i) => source.slice(0, i + 1));
const byLines = (source: string, every = 1) =>
  source
    .split(/(?<=\n)/)
    .map((_, i, lines) => lines.slice(0, i + 1).join(""))
    .filter((_, i, heads) => i % every === every - 1 || i === heads.length - 1);

async function drawn(
  trees: BlockTrees,
  source: string,
  next: Next,
  streamed: boolean | ((source: string) => string[]),
  lagging: boolean,
) {
  const view = (shown: string, streaming: boolean) => (
    <BlockTreesContext.Provider value={trees}>
      <MarkdownMessage text={shown} actionContext={context} streaming={streaming} />
    </BlockTreesContext.Provider>
  );
  const steps = streamed === false ? [source] : streamed === true ? cuts(source, next) : streamed(source);
  const { container, rerender, unmount } = render(view(steps[0]!, streamed !== false));
  for (const step of steps.slice(1)) {
    rerender(view(step, true));
    if (lagging && next() < 0.5) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  }
  rerender(view(source, false));
  const root = container.querySelector(".markdown")!;
  await settle(root, lagging ? 12 : 2);
  const folds = root.querySelectorAll("[data-testid=md-fold]").length;
  await openFolds(root);
  const html = content(root);
  unmount();
  return { html, folds, steps: steps.map((step) => step.length) };
}

/** Top-level nodes of the parser longer than the fold limit, up to where the next begins: only those may fold. */
function longNodes(source: string) {
  const starts = unified()
    .use(remarkParse)
    .use(remarkGfm, { singleTilde: false })
    .parse(source)
    .children.map((node) => node.position!.start.offset!);
  return starts.filter((start, i) => (starts[i + 1] ?? source.length) - start > FOLD_LIMIT).length;
}

function standard(source: string): string {
  const { container, unmount } = render(<WholeMarkdown text={source} />);
  const html = content(container.querySelector(".markdown")!);
  unmount();
  return html;
}

let restore: () => void;
beforeAll(() => {
  restore = setTransport(new FakeTransport());
});
afterAll(() => restore());

// A hang guard per case, loose enough for a busy machine: a long answer streamed line by line took over 1,000 s on
// two busy cores.
describe("answers read as the standard parser reads them", { timeout: 1_500_000 }, () => {
  const fast = createBlockTrees(() => undefined, { scheduleFrame: (draw) => (queueMicrotask(draw), () => {}) });
  const lagging = () =>
    createBlockTrees(() => new LaggingWorker(), { scheduleFrame: (draw) => (setTimeout(draw), () => {}) });

  /** A store whose workers have loaded, as after the session's first answer. */
  const loaded = async () => {
    const trees = lagging();
    trees.get(WARM_UP);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    return trees;
  };

  it.each(CASES)("for %s", async (_name, source) => {
    const next = random(SEED ^ source.length);
    const expected = standard(source);
    // The first answer of a session (its workers loading), streamed in random cuts or at once; then answers after it
    // in one store: streamed by lines, by four lines, and the stored answer opened again.
    const later = await loaded();
    const modes = [
      ["at once, on the page", fast, false, false],
      ["random cuts, on the page", fast, true, false],
      ["random cuts, workers loading", lagging(), true, true],
      ["at once, workers loading", lagging(), false, true],
      ["by lines, a later answer", later, byLines, true],
      ["by four lines, a later answer", later, (text: string) => byLines(text, 4), true],
      ["opened again", later, false, true],
    ] as const;
    for (const [mode, trees, streamed, lag] of modes) {
      const { html, folds, steps } = await drawn(trees, source, next, streamed, lag);
      if (html !== expected) expect(html, `${mode}: seed ${SEED}, cuts ${JSON.stringify(steps)}`).toBe(expected);
      expect(folds, "folds").toBeLessThanOrEqual(longNodes(source));
    }
  });

  /** Draws a text one way; gives what was drawn and the standard reading of each text drawn. */
  type Way = (source: string) => Promise<{ html: string; expected: string }[]>;

  /** The ways an answer is drawn, with the page's store reading finished answers up to `wholeLimit` whole (the
   * others by blocks): at once, streamed by characters, by lines (every `every` lines), with a definition appended,
   * with and without workers, and one with a definition, then one with a paragraph in its place in the same
   * store. */
  function edgeWays(wholeLimit: number, every: number): [string, Way][] {
    const store = (lag: boolean) =>
      lag
        ? createBlockTrees(() => new LaggingWorker(), {
            scheduleFrame: (draw) => (setTimeout(draw), () => {}),
            wholeLimit,
          })
        : createBlockTrees(() => undefined, { scheduleFrame: (draw) => (queueMicrotask(draw), () => {}), wholeLimit });
    const lines = (source: string) => byLines(source, every);
    const one = async (trees: BlockTrees, text: string, streamed: false | typeof lines, lag: boolean) => {
      const { html } = await drawn(trees, text, random(0), streamed, lag);
      return { html, expected: standard(text) };
    };
    const way =
      (lag: boolean, streamed: false | typeof lines, defined: boolean): Way =>
      async (source) => [await one(store(lag), defined ? `${source}${DEFINITION}` : source, streamed, lag)];
    const shared: Way = async (source) => {
      const trees = store(false);
      const first = await one(trees, `${source}${DEFINITION}`, lines, false);
      return [first, await one(trees, `${source}\n\nend`, false, false)];
    };
    return [
      ["whole", way(false, false, false)],
      ["streamed by characters", way(false, byCharacters, false)],
      ["streamed by lines, with workers", way(true, lines, false)],
      ["with a definition", way(false, false, true)],
      ["with a definition, with workers", way(true, false, true)],
      ["with a definition streamed by lines, then another answer in the same store", shared],
    ];
  }

  // Each pair, its blocks read as a long answer's are, every way but with a definition and workers (slow when read by
  // blocks: each block that may name a label is parsed with the answer's definitions); the circuits, which join the
  // pairs by blank lines too, every way but by characters (thousands of draws), streamed by every seventh line, read
  // by blocks and whole.
  const PAIR_WAYS = new Set([
    "whole",
    "streamed by characters",
    "streamed by lines, with workers",
    "with a definition",
    "with a definition streamed by lines, then another answer in the same store",
  ]);
  const CIRCUIT_WAYS = new Set([
    "whole",
    "streamed by lines, with workers",
    "with a definition",
    "with a definition streamed by lines, then another answer in the same store",
  ]);
  it.each([
    ["pairs and circuits read by blocks", 0],
    ["circuits read whole", Infinity],
  ])("for edge blocks joined in every order: %s", async (_name, wholeLimit) => {
    const faults: string[] = [];
    const check = async (source: string, label: string, name: string, way: Way) => {
      for (const [i, { html, expected }] of (await way(source)).entries())
        if (html !== expected) faults.push(`${label}: ${name}${i > 0 ? " (the second)" : ""}`);
    };
    if (wholeLimit === 0)
      for (const source of EDGE_PAIRS)
        for (const one of edgeWays(0, 1).filter(([name]) => PAIR_WAYS.has(name)))
          await check(source, JSON.stringify(source), ...one);
    for (const separator of ["\n", "\n\n"])
      for (const one of edgeWays(wholeLimit, 7)) {
        if (CIRCUIT_WAYS.has(one[0]) || (wholeLimit > 0 && one[0] === "with a definition, with workers"))
          await check(edgeCircuit(separator), `the circuit joined by ${JSON.stringify(separator)}`, ...one);
      }
    expect(faults, `${faults.length} faults`).toEqual([]);
  });

  it(`for a long random text that runs far ahead of what is split (seed ${SEED})`, async () => {
    const next = random(SEED ^ 0xa4ead);
    const source = text(next, 3 * SPLIT_SPAN);
    const expected = standard(source);
    for (const streamed of [false, true]) {
      // A worker that has loaded: splits are read ahead only by workers.
      const trees = lagging();
      trees.get(WARM_UP);
      await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
      const { html, steps } = await drawn(trees, source, next, streamed, true);
      expect(html, `seed ${SEED}, cuts ${JSON.stringify(steps)}`).toBe(expected);
    }
  });

  // A hang guard that grows with the counts, loose enough for a busy machine.
  const timeout = 600_000 + SHORT_TEXTS * 500 + LONG_TEXTS * 30_000;
  it(`for ${SHORT_TEXTS} short and ${LONG_TEXTS} long random texts (seed ${SEED})`, { timeout }, async () => {
    const next = random(SEED);
    let long = 0;
    for (let i = 0; i < SHORT_TEXTS + LONG_TEXTS; i++) {
      const isLong = i >= SHORT_TEXTS;
      const source = text(next, isLong ? FOLD_LIMIT + 1000 + upTo(next, 8000) : 20 + upTo(next, 400));
      if (source.length > FOLD_LIMIT) long++;
      const expected = standard(source);
      const streamed = next() < 0.7;
      const lag = isLong ? next() < 0.3 : next() < 0.05;
      const { html, folds, steps } = await drawn(lag ? lagging() : fast, source, next, streamed, lag);
      expect(folds, `seed ${SEED}, text ${i}: folds`).toBeLessThanOrEqual(longNodes(source));
      if (html !== expected) {
        let at = 0;
        while (html[at] === expected[at]) at++;
        const where = `drawn …${html.slice(at - 80, at + 80)}… standard …${expected.slice(at - 80, at + 80)}…`;
        expect(
          html,
          `seed ${SEED}, text ${i}: ${JSON.stringify(source)}, cuts ${JSON.stringify(steps)}; ${where}`,
        ).toBe(expected);
      }
    }
    expect(long).toBe(LONG_TEXTS);
  });
});
