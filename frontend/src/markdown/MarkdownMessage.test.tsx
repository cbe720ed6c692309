import { act, fireEvent, render, screen } from "@testing-library/react";
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTransport, deferred } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import { registerActionHandler } from "../client/actionLinks";
import { createBlockTrees, WARM_UP } from "./blockTrees";
import { HeldWorker } from "./heldWorker";
import { isAheadKey, isSplitKey, isWholeKey, SPLIT_SPAN, SPLIT_WINDOW } from "./blockTree";
import MarkdownMessage, {
  BlockTreesContext,
  DRAWN_PER_FRAME,
  FOLD_LIMIT,
  WholeMarkdown,
  WholeReadsContext,
} from "./MarkdownMessage";
import { createWholeReads } from "./wholeReads";
import { ACTION_BUSY, ACTION_FAILED } from "./texts";
import { random } from "../test/random";

const context = { conversationId: "c", scheduleId: "s" };
const draw = (text: string, streaming = false) =>
  render(<MarkdownMessage text={text} actionContext={context} streaming={streaming} />).container.querySelector(
    ".markdown",
  )!;
/** `html` with the ids an answer scopes as they are drawn alone (each answer begins them with its own scope). */
const unscoped = (html: string) =>
  html.replace(/( id="| href="#| aria-describedby=")[^"]*?(?=user-content-|footnote-label)/g, "$1");
/** The blocks' HTML without the group boxes they stand in, the line breaks between elements, where links stand in
 * the text and the answer's scope of ids (the differential test compares those). */
const blocksHtml = (root: Element) =>
  unscoped(root.innerHTML)
    .replace(/<div class="md-group"[^>]*>|<\/div>/g, "")
    .replace(/>\s+</g, "><")
    .replace(/ data-at="\d+"/g, "");

let transport: FakeTransport;
let restore: () => void;
beforeEach(() => {
  transport = new FakeTransport().answer("open_external_url", () => undefined);
  restore = setTransport(transport);
});
afterEach(() => restore());

describe("Markdown inputs", () => {
  it.each([
    ["single tildes stay text", "~one~ and ~~two~~", "<p>~one~ and <del>two</del></p>"],
    [
      "an HTML tag is shown as text",
      "<b>bold</b> <script>x()</script>",
      "<p>&lt;b&gt;bold&lt;/b&gt; &lt;script&gt;x()&lt;/script&gt;</p>",
    ],
    [
      "an HTML block is shown as a paragraph of its text, its lines kept",
      "<details>\n<summary>More</summary>\n</details>\n\n<!-- note -->\nafter",
      "<p>&lt;details&gt;\n&lt;summary&gt;More&lt;/summary&gt;\n&lt;/details&gt;</p><p>&lt;!-- note --&gt;</p><p>after</p>",
    ],
    ["an HTML block in a list item", "- a\n  <div>\n  b", "<ul><li>a\n&lt;div&gt;\nb</li></ul>"],
    [
      "an image with alt text",
      "![chart](https://example.com/c.png)",
      '<p><span class="md-blocked-image">Image: chart</span></p>',
    ],
    [
      "an image without alt text",
      "![](https://example.com/c.png)",
      '<p><span class="md-blocked-image">Image: preview blocked</span></p>',
    ],
    [
      "a file link is blocked",
      "[docs](file:notes.txt)",
      '<p><span class="md-blocked-link" title="Unsupported link">docs</span></p>',
    ],
    [
      "a target with a space is blocked",
      "[a](<https://x.com/a b>)",
      '<p><span class="md-blocked-link" title="Unsupported link">a</span></p>',
    ],
    [
      "a user name is blocked",
      "[a](https://me@x.com/)",
      '<p><span class="md-blocked-link" title="Unsupported link">a</span></p>',
    ],
    [
      "a link keeps its title",
      '[a](https://example.com "Tip"), [b][r]\n\n[r]: https://example.com/r (Ref tip)',
      '<p><a href="https://example.com/" title="Tip" class="md-link" draggable="false">a</a>, <a href="https://example.com/r" title="Ref tip" class="md-link" draggable="false">b</a></p>',
    ],
    [
      "an action link keeps its title",
      '[Zoom in](brisal-desktop://settings/zoom/in "Bigger text")',
      '<p><button type="button" class="md-action" data-state="idle" data-testid="action-button" title="Bigger text"><span aria-live="polite">Zoom in</span></button></p>',
    ],
    [
      "an e-mail autolink is blocked",
      "mail a@example.com",
      '<p>mail <span class="md-blocked-link" title="Unsupported link">a@example.com</span></p>',
    ],
  ])("%s", (_name, text, html) => {
    expect(blocksHtml(draw(text))).toBe(html);
  });

  it.each([
    [
      "a tight item",
      "- *a*\n  *b*\n  > q\n  - c",
      "<em>a</em>\n<em>b</em><blockquote>\n<p>q</p>\n</blockquote><ul>\n<li>c</li>\n</ul>",
    ],
    ["a loose item", "- a\n\n  b\n- c", "<p>a</p><p>b</p>"],
    ["a task", "- [ ] a\n  b", '<input disabled="" type="checkbox"> a\nb'],
  ])("keeps the line breaks of %s's text and drops those around its blocks", (_name, text, html) => {
    expect(draw(text).querySelector("li")!.innerHTML).toBe(html);
  });

  it("renders tables, task lists and footnotes", () => {
    const root = draw("|a|b|\n|-|-|\n|1|2|\n\n- [x] done\n\nNote[^1]\n\n[^1]: source");
    expect(root.querySelector("table td")?.textContent).toBe("1");
    expect(root.querySelector("input[type=checkbox]")).toBeChecked();
    expect(root.querySelector("section.footnotes, [data-footnotes]")).not.toBeNull();
  });

  it("never makes an image element or requests one", () => {
    const root = draw("![x](https://example.com/x.png) ![y](data:image/png;base64,AA==)");
    expect(root.querySelector("img")).toBeNull();
  });

  it.each([
    ["a web link with a port", "[site](https://example.com:8443/p)", "https://example.com:8443/p"],
    ["a www autolink", "see www.example.com", "http://www.example.com/"],
  ])("opens %s only through the backend", (_name, text, url) => {
    const link = draw(text).querySelector("a")!;
    expect(link).toHaveAttribute("href", url);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(transport.callsOf("open_external_url")).toEqual([{ url }]);
  });
});

describe("blocks parsed by the worker", () => {
  const withWorker = (worker: HeldWorker) => {
    // Trees show in the frame after they arrive; here that frame comes with the answer.
    const trees = createBlockTrees(() => worker, { scheduleFrame: (draw) => (queueMicrotask(draw), () => {}) });
    return (text: string, streaming = true) => (
      <BlockTreesContext.Provider value={trees}>
        <MarkdownMessage text={text} actionContext={context} streaming={streaming} />
      </BlockTreesContext.Provider>
    );
  };
  // Answers until nothing more is asked: a split, then the blocks it found, then their definitions.
  const answerAll = async (worker: HeldWorker) => {
    for (let round = 0; round < 10; round++) {
      await act(async () => {});
      const sources = worker.requests.splice(0).flatMap((request) => request.sources);
      if (sources.length === 0) return;
      await act(async () => worker.answer(sources));
    }
  };

  it("keeps what a block showed until its new text is parsed, and never shows a block blank once drawn", async () => {
    const worker = new HeldWorker();
    const view = withWorker(worker);
    const { container, rerender } = render(view("First para"));
    const shown = () =>
      [...container.querySelectorAll(".markdown > :not(.md-group), .md-group > *")].map((node) => node.textContent);
    await answerAll(worker);
    expect(shown()).toEqual(["First para"]);

    // The open block grows and finishes while its new texts wait for the worker, and a new one opens: the finished
    // one shows what it showed last meanwhile.
    rerender(view("First parag"));
    await act(async () => {});
    rerender(view("First paragraph\n\n## Next"));
    expect(shown()).toEqual(["First para"]);
    await answerAll(worker);
    expect(shown()).toEqual(["First paragraph", "Next"]);

    // The finished answer with a definition is parsed whole; its blocks stay until then.
    const done = "First paragraph\n\n## Next [a]\n\n[a]: https://example.com/a";
    rerender(view(done, false));
    expect(shown()).toEqual(["First paragraph", "Next"]);
    await answerAll(worker);
    expect(container.querySelector("a")).toHaveAttribute("href", "https://example.com/a");
  });

  it("draws a long finished answer from its splits until it is read whole, keeping the blocks that read alike", async () => {
    const worker = new HeldWorker();
    // Every answer counts as long here.
    const trees = createBlockTrees(() => worker, {
      scheduleFrame: (draw) => (queueMicrotask(draw), () => {}),
      wholeLimit: 8,
    });
    const view = (text: string, streaming: boolean) => (
      <BlockTreesContext.Provider value={trees}>
        <MarkdownMessage text={text} actionContext={context} streaming={streaming} />
      </BlockTreesContext.Provider>
    );
    const text = "First paragraph.\n\nSee the note[^n].\n\n[^n]: The note.";
    const { container, rerender } = render(view(text, true));
    await answerAll(worker);
    const first = container.querySelector("p");
    rerender(view(text, false));
    // The splits are read and drawn; the whole text waits for the worker, and the answer is busy meanwhile.
    let whole: string[] = [];
    for (let round = 0; round < 10; round++) {
      await act(async () => {});
      const sources = worker.requests.splice(0).flatMap((request) => request.sources);
      whole = [...whole, ...sources.filter(isWholeKey)];
      if (sources.length === whole.length) break;
      await act(async () => worker.answer(sources.filter((source) => !isWholeKey(source))));
    }
    expect(whole).toHaveLength(1);
    expect(screen.getByTestId("markdown")).toHaveAttribute("aria-busy", "true");
    await act(async () => worker.answer(whole));
    await answerAll(worker);
    expect(screen.getByTestId("markdown")).not.toHaveAttribute("aria-busy");
    // The paragraph drawn before reads alike: its element stays.
    expect(container.querySelector("p")).toBe(first);
    const { container: standard } = render(<WholeMarkdown text={text} />);
    expect(container.querySelector("section")?.textContent).toBe(standard.querySelector("section")?.textContent);
  });

  it.each([
    ["a short answer", 49_152],
    ["a long answer drawn from its splits meanwhile", 8],
  ])("draws %s opened again from its reading, unless its text changed", async (_name, wholeLimit) => {
    const worker = new HeldWorker();
    const trees = createBlockTrees(() => worker, {
      scheduleFrame: (draw) => (queueMicrotask(draw), () => {}),
      wholeLimit,
    });
    const reads = createWholeReads();
    const view = (text: string) => (
      <BlockTreesContext.Provider value={trees}>
        <WholeReadsContext.Provider value={reads}>
          <MarkdownMessage text={text} messageId="m1" actionContext={context} />
        </WholeReadsContext.Provider>
      </BlockTreesContext.Provider>
    );
    const wholeReads = () => worker.requests.flatMap((request) => request.sources).filter(isWholeKey).length;
    const text = "First paragraph.\n\nSee the note[^n] and [a].\n\n[^n]: The note.\n\n[a]: https://example.com/a";
    const first = render(view(text));
    await answerAll(worker);
    const drawn = blocksHtml(first.container.querySelector(".markdown")!);
    first.unmount();
    worker.requests = [];

    // Opened again: drawn whole at once, nothing read.
    const again = render(view(text));
    await act(async () => {});
    expect(wholeReads()).toBe(0);
    expect(again.container.querySelector(".markdown")).not.toHaveAttribute("aria-busy");
    expect(blocksHtml(again.container.querySelector(".markdown")!)).toBe(drawn);
    again.unmount();

    // The same message with another text is read anew.
    render(view(`${text}\n\nOne more line.`));
    await act(async () => {});
    expect(wholeReads()).toBe(1);
  });

  it("marks a long finished answer busy in the very draw that first shows a part of it", async () => {
    const worker = new HeldWorker();
    const trees = createBlockTrees(() => worker, { scheduleFrame: (draw) => (queueMicrotask(draw), () => {}) });
    const text = Array.from({ length: 1500 }, (_, i) => `Paragraph ${i} of a long answer.`).join("\n\n");
    expect(text.length).toBeGreaterThan(trees.wholeLimit);
    // What the engine would paint: the answer as its draw leaves it, before effects that run after the paint.
    const frames: { drawn: number; busy: string | null }[] = [];
    function Painted({ children }: { children: ReactNode }) {
      const box = useRef<HTMLDivElement>(null);
      useLayoutEffect(() => {
        const answer = box.current!.querySelector(".markdown")!;
        frames.push({ drawn: answer.textContent!.length, busy: answer.getAttribute("aria-busy") });
      });
      return <div ref={box}>{children}</div>;
    }
    render(
      <BlockTreesContext.Provider value={trees}>
        <Painted>
          <MarkdownMessage text={text} actionContext={context} />
        </Painted>
      </BlockTreesContext.Provider>,
    );
    await act(async () => {});
    expect(frames[0]!.drawn).toBeGreaterThan(0);
    expect(frames[0]!.busy).toBe("true");
  });

  it("shows a frame each round trip while the text grows faster than the worker answers", async () => {
    const worker = new HeldWorker();
    const view = withWorker(worker);
    const { container, rerender } = render(view("Line 0\n"));
    await answerAll(worker);
    let text = "Line 0\n";
    // Each answer comes after the text has grown again: what it answers is drawn all the same.
    for (let line = 1; line <= 6; line++) {
      text += `\nLine ${line}\n`;
      rerender(view(text));
      await act(async () => {});
      const sources = worker.requests.splice(0).flatMap((request) => request.sources);
      rerender(view(`${text}\nLine ${line} and a half`));
      await act(async () => worker.answer(sources));
    }
    expect(container.textContent).toContain("Line 5");
    await answerAll(worker);
    expect(container.textContent).toContain("Line 6 and a half");
  });

  it("draws a block the reader opened while it streamed with all of its text before what follows it", async () => {
    const worker = new HeldWorker();
    const view = withWorker(worker);
    const lines = (count: number) =>
      Array.from({ length: count }, (_, i) => `const line${i} = ${i}; // ${i}`).join("\n");
    const start = `Intro\n\n\`\`\`js\n`;
    const { container, rerender } = render(view(`${start}${lines(600)}\n`));
    await answerAll(worker);
    await act(async () => fireEvent.click(screen.getByTestId("md-fold")));
    await answerAll(worker);
    expect(container.textContent).toContain("// 599");
    // The block ends with more lines: until its whole tree is there, what follows it is not drawn either.
    rerender(view(`${start}${lines(700)}\n\`\`\`\n\nAfter the code.`, false));
    // Splits are answered at once, blocks a round later.
    let held: string[] = [];
    for (let round = 0; round < 10; round++) {
      await act(async () => {});
      const text = container.textContent!;
      if (text.includes("After the code.")) expect(text).toContain("// 699");
      const asked = worker.requests.splice(0).flatMap((request) => request.sources);
      const answered = [...held, ...asked.filter(isSplitKey)];
      held = asked.filter((source) => !isSplitKey(source));
      await act(async () => worker.answer(answered));
    }
    expect(container.textContent).toContain("After the code.");
  });

  it("hands a split a window of the text and draws a few blocks a frame, however far an answer that came at once runs ahead", async () => {
    const worker = new HeldWorker();
    const view = withWorker(worker);
    const paragraphs = Array.from({ length: 3000 }, (_, i) => `Paragraph ${i} ${"words ".repeat(8)}`);
    // The worker has answered once: from now on it parses every split.
    const { container, rerender } = render(view("Ready"));
    await answerAll(worker);
    rerender(view(paragraphs.join("\n\n"), false));
    let [longest, mostBlocks, wholeReads] = [0, 0, 0];
    for (let round = 0; round < 1000; round++) {
      await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
      const sources = worker.requests.splice(0).flatMap((request) => request.sources);
      if (sources.length === 0 && !container.querySelector("[aria-busy=true]")) break;
      for (const source of sources)
        if (isSplitKey(source) && !isWholeKey(source)) longest = Math.max(longest, source.length);
      wholeReads += sources.filter(isWholeKey).length;
      mostBlocks = Math.max(mostBlocks, sources.filter((source) => !isSplitKey(source)).length);
      await act(async () => worker.answer(sources));
    }
    // What is known past the open node, and the window; the finished text is read whole once beside the splits.
    expect(longest).toBeLessThan(SPLIT_SPAN + SPLIT_WINDOW);
    expect(wholeReads).toBe(1);
    // A draw's blocks, the next draw's and the text after them.
    expect(mostBlocks).toBeLessThanOrEqual(2 * DRAWN_PER_FRAME + 1);
    expect(container.querySelectorAll("p")).toHaveLength(3000);
    expect([...container.querySelectorAll("p")].at(-1)?.textContent).toBe(paragraphs.at(-1)!.trim());
  });

  it.each([
    ["answers", (worker: HeldWorker) => worker.answer(worker.requests.splice(0).flatMap((request) => request.sources))],
    ["fails to load", (worker: HeldWorker) => worker.onerror!(new Event("error"))],
  ])(
    "leaves the splits of an answer that came at once, and the reads ahead, to a worker still loading, and draws every block once when it %s",
    async (_name, settle) => {
      const worker = new HeldWorker();
      const view = withWorker(worker);
      const paragraphs = Array.from({ length: 1000 }, (_, i) => `Paragraph ${i} ${"words ".repeat(8).trim()}`);
      const { container } = render(view(paragraphs.join("\n\n"), false));
      await act(async () => {});
      // The worker has not answered yet: the page shows the text's head as it stands, and reads no split itself; the
      // text past the split is read ahead by the loading workers.
      const asked = worker.requests.flatMap((request) => request.sources);
      expect(asked.filter((source) => isSplitKey(source) && !isWholeKey(source))).toHaveLength(1);
      expect(asked.filter(isWholeKey)).toHaveLength(1);
      expect(asked.filter(isAheadKey).length).toBeGreaterThan(0);
      expect(container.querySelectorAll("p").length).toBeLessThan(paragraphs.length);
      await act(async () => settle(worker));
      for (let round = 0; round < 200; round++) {
        await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
        const sources = worker.requests.splice(0).flatMap((request) => request.sources);
        if (sources.length === 0 && !container.querySelector("[aria-busy=true]")) break;
        await act(async () => worker.answer(sources));
      }
      expect([...container.querySelectorAll("p")].map((p) => p.textContent)).toEqual(paragraphs);
    },
  );

  it("finds where a long node that came at once ends in a few splits, not one for each piece of it", async () => {
    const worker = new HeldWorker();
    const view = withWorker(worker);
    const list = Array.from({ length: 4000 }, (_, i) => `- Transfer ${i} of 12.50 USDC to the savings wallet`);
    const { container, rerender } = render(view("Ready"));
    await answerAll(worker);
    rerender(view(`Transfers:\n\n${list.join("\n")}\n\nThat is all.`, false));
    let splits = 0;
    for (let round = 0; round < 200 && !container.textContent!.includes("That is all."); round++) {
      await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
      const sources = worker.requests.splice(0).flatMap((request) => request.sources);
      splits += sources.filter(isSplitKey).length;
      await act(async () => worker.answer(sources));
    }
    // The list folds after its first lines; what follows it is drawn.
    expect(screen.getByTestId("md-fold")).toBeInTheDocument();
    expect(container.textContent).toContain("That is all.");
    // 220,000 characters: a split reads twice what the one before it found of the list.
    expect(splits).toBeLessThanOrEqual(8);
  });
});

// Long answers take a while to draw in the test document.
describe("long answers", { timeout: 30_000 }, () => {
  // Paragraphs "p0" to "p<count - 1>", one block each.
  const paragraphs = (count: number) => Array.from({ length: count }, (_, i) => `p${i}`).join("\n\n");

  it("draws a loose list streamed in pieces as one list", () => {
    const text = "- a\n\n- b\n\n1. c\n\nend";
    const { container, rerender } = render(<MarkdownMessage text="" actionContext={context} streaming />);
    for (let i = 1; i <= text.length; i++)
      rerender(<MarkdownMessage text={text.slice(0, i)} actionContext={context} streaming />);
    const root = container.querySelector(".markdown")!;
    expect(root.querySelectorAll("ul")).toHaveLength(1);
    expect(root.querySelectorAll("ul > li > p")).toHaveLength(2);
    expect(root.querySelectorAll("ol")).toHaveLength(1);
  });

  it("resolves reference links of a long finished answer in every block", async () => {
    const long = Array.from({ length: 200 }, (_, i) => `${"x".repeat(100)} ${i}`).join("\n\n");
    const text = `${long}\n\nsee [docs][d]\n\n[d]: https://example.com/docs`;
    expect(text.length).toBeGreaterThan(FOLD_LIMIT);
    const root = draw(text);
    await settle(root);
    expect(root.querySelector("a")).toHaveAttribute("href", "https://example.com/docs");
  });

  it("folds a very long block; the reader's opening holds, focus goes to the rest and the copy control copies it all", async () => {
    const lines = Array.from({ length: 4000 }, (_, i) => `line ${i}`).join("\n");
    const block = `\`\`\`\n${lines}\n\`\`\``;
    const copied = vi.fn();
    const copyControl = ({ text, label }: { text: string; label: string }) => (
      <button type="button" onClick={() => copied(text)}>
        {label}
      </button>
    );
    const { container, rerender } = render(
      <MarkdownMessage text={`intro\n\n${block}`} actionContext={context} streaming copyControl={copyControl} />,
    );
    const root = container.querySelector(".markdown")!;
    expect(root.textContent).not.toContain("line 3999");
    const fold = screen.getByTestId("md-fold");
    expect(fold).toHaveAccessibleName(/^Show the rest · [\d,]+ more characters$/);
    expect(fold).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(screen.getByRole("button", { name: "Copy the whole block" }));
    expect(copied).toHaveBeenCalledWith(block);
    fold.focus();
    await act(async () => fireEvent.click(fold));
    expect(root.querySelector("[data-testid=md-fold]")).toBeNull();
    expect(root.textContent).toContain("line 3999");
    // Focus is where the rest begins, inside the code.
    const mark = document.activeElement!;
    expect(mark).toHaveAttribute("data-testid", "md-revealed");
    expect(mark.closest("pre")).not.toBeNull();
    expect(mark.nextSibling?.textContent?.startsWith("line ")).toBe(true);
    // The block stays open as the answer goes on and ends.
    rerender(<MarkdownMessage text={`intro\n\n${block}\n\nmore\n`} actionContext={context} streaming />);
    rerender(<MarkdownMessage text={`intro\n\n${block}\n\nmore\n`} actionContext={context} />);
    expect(root.querySelector("[data-testid=md-fold]")).toBeNull();
    expect(root.textContent).toContain("line 3999");
    // An answer whose text is replaced folds anew, and its fold opens as the first did.
    rerender(<MarkdownMessage text={block.replaceAll("line", "row")} actionContext={context} />);
    await act(async () => fireEvent.click(screen.getByTestId("md-fold")));
    expect(root.querySelector("[data-testid=md-fold]")).toBeNull();
    expect(root.textContent).toContain("row 3999");
  });

  it("keeps the fold the reader opened on its block when the whole text counts the blocks before it otherwise", async () => {
    const code = (name: string) =>
      `\`\`\`\n${Array.from({ length: 1100 }, (_, i) => `${name} ${String(i).padStart(4, "0")} code`).join("\n")}\n\`\`\``;
    const [first, second] = [code("first"), code("second")];
    expect(first.length).toBeGreaterThan(FOLD_LIMIT);
    const head = "1.\n\n    a\n2. b\n\n1. c\n\n";
    const text = `${head}${first}\n\n${second}\n\nThe last line.\n`;
    const { container, rerender } = render(<MarkdownMessage text={head} actionContext={context} streaming />);
    const root = container.querySelector(".markdown")!;
    rerender(<MarkdownMessage text={`${head}${first}\n\n${second}\n\n`} actionContext={context} streaming />);
    await settle(root);
    const folds = () => [...root.querySelectorAll<HTMLElement>("[data-testid=md-fold]")];
    expect(folds()).toHaveLength(2);
    await act(async () => fireEvent.click(folds()[0]!));
    rerender(<MarkdownMessage text={text} actionContext={context} streaming />);
    rerender(<MarkdownMessage text={text} actionContext={context} />);
    await settle(root);
    expect(root.textContent).toContain("first 1099 code");
    expect(root.textContent).not.toContain("second 1099 code");
    // The fold left is the second block's.
    expect(folds()).toHaveLength(1);
    expect(folds()[0]!.parentElement!.previousElementSibling!.textContent).toMatch(/^second 0000 code/);
  });

  it.each([
    ["in a paragraph drawn alike, which keeps its elements", "drawn alike", true],
    ["in a paragraph whose link the whole text resolves", "before you start", false],
    ["in a line that the whole text reads as a list item", "bravo words", false],
  ])("keeps a selection %s when the whole text counts the blocks before it otherwise", async (_name, phrase, kept) => {
    const head = "1.\n\n    a\n2. bravo words\n\n1. c\n\n";
    const text = `${head}A paragraph drawn alike.\n\nRead the [docs] before you start.\n\n[docs]: https://example.com/docs\n`;
    const { container, rerender } = render(<MarkdownMessage text={head} actionContext={context} streaming />);
    const root = container.querySelector(".markdown")!;
    rerender(<MarkdownMessage text={text} actionContext={context} streaming />);
    await settle(root);
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node && !node.textContent!.includes(phrase)) node = walker.nextNode();
    const range = document.createRange();
    const at = node!.textContent!.indexOf(phrase);
    range.setStart(node!, at);
    range.setEnd(node!, at + phrase.length);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    rerender(<MarkdownMessage text={text} actionContext={context} />);
    await settle(root);
    expect(root.querySelector("a")).toHaveAttribute("href", "https://example.com/docs");
    const selection = document.getSelection()!;
    expect(selection.toString()).toBe(phrase);
    expect(root.contains(selection.getRangeAt(0).commonAncestorContainer)).toBe(true);
    if (kept) expect(selection.anchorNode).toBe(node);
  });

  it("opens a folded table with the focus in the cell where its rest begins", async () => {
    const rows = Array.from({ length: 2000 }, (_, i) => `| row ${i} | ${i} |`).join("\n");
    const { container } = render(
      <MarkdownMessage text={`| a | b |\n|---|---|\n${rows}`} actionContext={context} streaming />,
    );
    const fold = screen.getByTestId("md-fold");
    fold.focus();
    await act(async () => fireEvent.click(fold));
    expect(container.textContent).toContain("row 1999");
    const mark = document.activeElement!;
    expect(mark).toHaveAttribute("data-testid", "md-revealed");
    expect(mark.parentElement!.tagName).toMatch(/^T[DH]$/);
  });

  it("gives the focus to the link that stands for the same node when a reference before it resolves", async () => {
    const text = "[x] first\n\n[last](https://example.com/last)\n\n[x]: https://example.com/x";
    const { container, rerender } = render(<MarkdownMessage text={text} actionContext={context} streaming />);
    const link = container.querySelector<HTMLElement>("a[href='https://example.com/last']")!;
    link.focus();
    rerender(<MarkdownMessage text={text} actionContext={context} />);
    await act(async () => {});
    const links = [...container.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(links).toEqual(["https://example.com/x", "https://example.com/last"]);
    expect(document.activeElement).toHaveAttribute("href", "https://example.com/last");
  });

  it("keeps the focus in the answer when a draw replaces the focused link", async () => {
    const text = "a\n\n- b\n\n[last](https://example.com/last)";
    const { container, rerender } = render(<MarkdownMessage text={text} actionContext={context} streaming />);
    const link = container.querySelector<HTMLElement>("a")!;
    link.focus();
    // Finished, the last line becomes a block of its own: its link is drawn anew.
    rerender(<MarkdownMessage text={text} actionContext={context} />);
    await act(async () => {});
    expect(link.isConnected).toBe(false);
    expect(document.activeElement).toBe(container.querySelector("a"));
  });

  it("puts every block of an answer that arrives at once in the page, and removes none", async () => {
    const root = draw(paragraphs(1000), true);
    const seen = new Set(root.querySelectorAll("p"));
    await settle(root);
    const all = [...root.querySelectorAll("p")];
    expect(all.map((p) => p.textContent)).toEqual(Array.from({ length: 1000 }, (_, i) => `p${i}`));
    for (const p of seen) expect(p.isConnected).toBe(true);
  });
});

/** Frames pass until no group waits to be drawn. */
const BUSY = "[aria-busy=true]";

async function settle(root: Element) {
  for (let round = 0; round < 200 && (root.matches(BUSY) || root.querySelector(BUSY)); round++)
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
}

/** Places where a cut is most likely to show a fault: inside a number, a fence marker, a surrogate pair, a CRLF,
 * and just after a line break. */
function trickyCuts(text: string): number[] {
  const cuts: number[] = [];
  for (let i = 1; i < text.length; i++) {
    const before = text[i - 1]!;
    const here = text[i]!;
    if (
      (/\d/.test(before) && /[\d.)]/.test(here)) ||
      (before === "`" && here === "`") ||
      (before === "~" && here === "~") ||
      (before === "\r" && here === "\n") ||
      (before >= "\ud800" && before <= "\udbff") ||
      before === "\n"
    )
      cuts.push(i);
  }
  return cuts;
}

/** `text` cut into deltas at `count` places, most of them tricky. */
function deltas(text: string, next: () => number, count: number): string[] {
  const tricky = trickyCuts(text);
  const cuts = new Set<number>();
  for (let i = 0; i < count; i++) {
    const pick =
      next() < 0.6 && tricky.length > 0
        ? tricky[Math.floor(next() * tricky.length)]!
        : Math.floor(next() * text.length);
    if (pick > 0 && pick < text.length) cuts.add(pick);
  }
  const sorted = [...cuts].sort((a, b) => a - b);
  return [...sorted, text.length].map((end, i) => text.slice(i === 0 ? 0 : sorted[i - 1], end));
}

const longParagraphs = (count: number, cite: (i: number) => string) =>
  Array.from({ length: count }, (_, i) => `Paragraph ${i} of a long answer, ünïcode 😀 and more words${cite(i)}.`).join(
    "\n\n",
  );

// Answers, each streamed many ways; each must end as the same text drawn at once, and as the text parsed whole.
const CORPUS: [string, string][] = [
  ["a loose numbered list after a bullet one", "Intro\n\n- a\n\n1. c\n\nend"],
  [
    "tight and loose lists, nested",
    "- a\n- b\n  - c\n  - d\n\n- e\n\n10. ten\n11. eleven\n\n    indented\n\n2) two\n\nafter\n",
  ],
  [
    "a list item with a fence inside",
    "1. Step\n\n   ```bash\n   run\n\n   more\n   ```\n\n2. Next\n\n```\nq\n\nr\n```\n\nz",
  ],
  [
    "fences with and without a closing fence",
    "# T\n\n```js\nx\n\ny\n```\n\n~~~~\na\n~~~\n\nb\n~~~~\n\ntext\n\n```\nopen\n\nstill",
  ],
  ["a table", "|a|b|\n|-|-|\n|1|2|\n|3|4|\n\ntext after"],
  ["block quotes", "> q one\n> more\n\n> q two\n\n> - item\n>\n> para\n\nend"],
  ["HTML blocks", "<!--\ncomment\n\nstill\n-->\n\n<div>\nx\n</div>\n\n<pre>\na\n\nb\n</pre>\n\n<b>inline</b> text"],
  [
    "footnotes and link definitions",
    "See [docs][d] and a note[^n], again[^n], another[^m].\n\n[d]: https://example.com/docs\n\nMore [docs][d].\n\n[^n]: The note, with [docs][d].\n    Its second line.\n\n[^m]: Another.",
  ],
  ["headings made by underlines", "Title\n=====\n\nSub\n---\n\npara\n\n---\n\nnot a heading\n\n==="],
  ["multi-byte text and CRLF", "Grüße 😀 ok\r\n\r\n- ünï 😀\r\n- 😀😀\r\n\r\n1. один\r\n\r\nend 🎉\r\n"],
  ["lone CRs", "a\r\rb\r```\r\rc\r```\r\rd"],
  ["thematic breaks and emphasis", "***bold italic***\n\n* * *\n\n- a\n\n---\n\n~~struck~~ and ~one~"],
  [
    "a definition in code is no definition",
    "[x] and [y]\n\n```\n[x]: https://example.com/code\n```\n\n[y]: https://example.com/y",
  ],
  [
    "a long answer with footnotes cited across it",
    `${longParagraphs(300, (i) => (i % 40 === 5 ? `[^f${i % 3}]` : i % 50 === 7 ? " [docs][d]" : ""))}\n\n[d]: https://example.com/docs\n\n[^f0]: Zero.\n\n[^f1]: One.\n\n[^f2]: Two, see [docs][d].`,
  ],
  [
    "a long answer whose code holds a definition",
    `${longParagraphs(200, (i) => (i === 3 ? " [d][d]" : ""))}\n\n\`\`\`\n[d]: https://example.com/not\ncode\n\`\`\`\n\nLast, [d][d].\n\n[d]: https://example.com/docs`,
  ],
];

describe("a streamed answer ends as the same text drawn at once", { timeout: 60_000 }, () => {
  const trees = createBlockTrees(() => undefined);
  const view = (text: string, streaming: boolean) => (
    <BlockTreesContext.Provider value={trees}>
      <MarkdownMessage text={text} actionContext={context} streaming={streaming} />
    </BlockTreesContext.Provider>
  );
  const drawnAtOnce = async (text: string, streaming: boolean) => {
    const { container, unmount } = render(view(text, streaming));
    await settle(container);
    const html = unscoped(container.innerHTML);
    const blocks = blocksHtml(container.querySelector(".markdown")!);
    unmount();
    return { html, blocks };
  };
  const streamed = async (pieces: string[]) => {
    const { container, rerender, unmount } = render(view("", true));
    let text = "";
    for (const piece of pieces) {
      text += piece;
      rerender(view(text, true));
    }
    await settle(container);
    const whileStreaming = unscoped(container.innerHTML);
    rerender(view(text, false));
    await settle(container);
    const finished = unscoped(container.innerHTML);
    unmount();
    return { whileStreaming, finished };
  };

  it("for the fixed cut that once kept a list's old text", async () => {
    const { finished } = await streamed(["Intro\n\n- a\n\n1", ". c\n\nend"]);
    expect(finished).toBe((await drawnAtOnce("Intro\n\n- a\n\n1. c\n\nend", false)).html);
    expect(finished).toMatch(/<ol>\s*<li>c<\/li>\s*<\/ol>/);
  });

  it.each(CORPUS)("for %s, cut at random", async (_name, text) => {
    const whole = blocksHtml(render(<WholeMarkdown text={text} />).container.querySelector(".markdown")!);
    const { html: atOnce, blocks } = await drawnAtOnce(text, false);
    const { html: atOnceStreaming } = await drawnAtOnce(text, true);
    expect(blocks).toBe(whole);
    const next = random(text.length);
    for (let round = 0; round < 6; round++) {
      const pieces = deltas(text, next, 2 + Math.floor(next() * 30));
      const { whileStreaming, finished } = await streamed(pieces);
      const cut = JSON.stringify(pieces.map((piece) => piece.length));
      expect(whileStreaming, `streaming, cut ${cut}`).toBe(atOnceStreaming);
      expect(finished, `finished, cut ${cut}`).toBe(atOnce);
    }
  });

  it("gives a long answer one footnote section, numbered across it, and appends nothing inside code", async () => {
    const [, text] = CORPUS.find(([name]) => name.startsWith("a long answer with footnotes"))!;
    expect(text.length).toBeGreaterThan(FOLD_LIMIT);
    const root = draw(text);
    await settle(root);
    expect(root.querySelectorAll("section[data-footnotes]")).toHaveLength(1);
    expect(root.querySelectorAll("[id$=footnote-label]")).toHaveLength(1);
    expect(root.lastElementChild!.matches("section[data-footnotes]")).toBe(true);
    const numbers = (within: Element) =>
      [...within.querySelectorAll("sup")].filter((sup) => !sup.closest("section")).map((sup) => sup.textContent);
    expect(numbers(root)).toEqual(["1", "2", "3", "1", "2", "3", "1", "2"]);
    expect(numbers(root)).toEqual(numbers(render(<WholeMarkdown text={text} />).container));
    const ids = [...root.querySelectorAll("[id]")].map((element) => element.id);
    expect(new Set(ids).size).toBe(ids.length);
    const [, coded] = CORPUS.find(([name]) => name.startsWith("a long answer whose code"))!;
    const other = draw(coded);
    await settle(other);
    expect([...other.querySelectorAll("pre code")].map((code) => code.textContent)).toEqual([
      "[d]: https://example.com/not\ncode\n",
    ]);
  });
});

describe("footnotes", () => {
  // Two answers on one page, as in one conversation: the same text twice, and another that cites the same labels.
  const notes = "A note[^a] and another[^b], again[^a].\n\n[^a]: First.\n\n[^b]: Second.";
  const pages: [string, string[], boolean][] = [
    ["the same finished answer twice", [notes, notes], false],
    ["two finished answers citing the same labels", [notes, "Other[^b] and[^a].\n\n[^a]: One.\n\n[^b]: Two."], false],
    // Each list, parsed as it stands while the answer streams, has a section of its own.
    [
      "streaming answers with two sections each",
      Array(2).fill("- a[^1]\n\n  [^1]: one\n\ntext\n\n- b[^1]\n\n  [^1]: two\n\nend"),
      true,
    ],
  ];
  const page = async (texts: string[], streaming: boolean) => {
    const trees = createBlockTrees(() => undefined);
    const { container } = render(
      <BlockTreesContext.Provider value={trees}>
        {texts.map((text, i) => (
          <MarkdownMessage key={i} text={text} actionContext={context} streaming={streaming} />
        ))}
      </BlockTreesContext.Provider>,
    );
    for (const root of container.querySelectorAll(".markdown")) await settle(root);
    return [...container.querySelectorAll<HTMLElement>(".markdown")];
  };
  const refsOf = (answer: Element) => [...answer.querySelectorAll<HTMLAnchorElement>("a[data-footnote-ref]")];
  const backLinksOf = (answer: Element) => [...answer.querySelectorAll<HTMLAnchorElement>("a[data-footnote-backref]")];
  const target = (link: HTMLAnchorElement) => document.getElementById(link.getAttribute("href")!.slice(1));

  it.each(pages)(
    "gives %s ids of their own, each link and description within its answer",
    async (_name, texts, streaming) => {
      const answers = await page(texts, streaming);
      const ids = [...document.querySelectorAll("[id]")].map((element) => element.id);
      expect(new Set(ids).size).toBe(ids.length);
      for (const answer of answers) {
        const refs = refsOf(answer);
        expect(refs.length).toBeGreaterThan(1);
        for (const ref of refs) {
          const label = document.getElementById(ref.getAttribute("aria-describedby")!);
          expect(label?.textContent).toBe("Footnotes");
          expect(answer.contains(label)).toBe(true);
          // The label of the section that holds the note.
          expect(target(ref)?.closest("section")).toBe(label?.closest("section"));
          expect(target(ref)?.matches("li")).toBe(true);
        }
        for (const back of backLinksOf(answer)) {
          expect(refs).toContain(target(back));
          expect(back.closest("li")).toBe(target(target(back) as HTMLAnchorElement));
        }
      }
    },
  );

  it("takes the reader from a reference to its note and back, in its own answer, without leaving the page", async () => {
    const [, second] = await page([notes, notes], false);
    const again = refsOf(second!)[2]!;
    expect(again).toHaveTextContent("1");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    act(() => void again.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    const note = document.activeElement as HTMLElement;
    expect(note.matches("li")).toBe(true);
    expect(second!.contains(note)).toBe(true);
    expect(note).toHaveTextContent(/^First\./);
    // The note's second back-link leads to the second citation of it.
    act(() => void fireEvent.click(backLinksOf(note)[1]!));
    expect(document.activeElement).toBe(again);
    expect(transport.callsOf("open_external_url")).toEqual([]);
  });

  it("keeps the focus on a note when the answer drawn as one text gives way to its blocks and section", async () => {
    const worker = new HeldWorker();
    const trees = createBlockTrees(() => worker, { scheduleFrame: (draw) => (queueMicrotask(draw), () => {}) });
    // A worker that has loaded: the text as it stands is drawn from its tree before the split is known.
    trees.get(WARM_UP);
    await act(async () => worker.answer(worker.requests.splice(0).flatMap((request) => request.sources)));
    const view = (streaming: boolean) => (
      <BlockTreesContext.Provider value={trees}>
        <MarkdownMessage text={notes} actionContext={context} streaming={streaming} />
      </BlockTreesContext.Provider>
    );
    const { container, rerender } = render(view(true));
    const answer = container.querySelector(".markdown")!;
    await act(async () => {});
    const asked = worker.requests.splice(0).flatMap((request) => request.sources);
    await act(async () => worker.answer(asked.filter((key) => key === notes)));
    act(() => void fireEvent.click(refsOf(answer)[0]!));
    const first = document.activeElement!;
    expect(first).toHaveTextContent(/^First\./);
    rerender(view(false));
    worker.requests.unshift({ sources: asked.filter((key) => key !== notes) });
    for (let round = 0; round < 10; round++) {
      await act(async () => {});
      await act(async () => worker.answer(worker.requests.splice(0).flatMap((request) => request.sources)));
    }
    expect(first.isConnected).toBe(false);
    expect(document.activeElement!.matches("section li")).toBe(true);
    expect(document.activeElement).toHaveTextContent(/^First\./);
  });

  it("opens the folded block that holds the reference a back-link leads to", async () => {
    const lines = Array.from({ length: 700 }, (_, i) => `line ${i} of a long paragraph${i === 600 ? "[^late]" : ""}`);
    const answer = draw(`${lines.join("\n")}\n\n[^late]: Cited late.`);
    await settle(answer);
    expect(answer.querySelector("[data-testid=md-fold]")).not.toBeNull();
    expect(refsOf(answer)).toHaveLength(0);
    await act(async () => void fireEvent.click(backLinksOf(answer)[0]!));
    await settle(answer);
    const [ref] = refsOf(answer);
    expect(document.activeElement).toBe(ref);
    expect(answer.querySelector("[data-testid=md-fold]")).toBeNull();
  });
});

describe("action buttons", () => {
  it("runs the link, shows the handler's label and can run again", async () => {
    const answer = deferred<{ label: string; error?: boolean }>();
    const handler = vi.fn(() => answer.promise);
    const unregister = registerActionHandler(handler);
    draw("[Tidy up](brisal-desktop://automations/current/remove)");
    const button = screen.getByRole("button", { name: "Remove schedule" });
    fireEvent.click(button);
    expect(button).toHaveTextContent(ACTION_BUSY);
    expect(button).toBeDisabled();
    await act(async () => answer.resolve({ label: "Schedule removed · Chat kept" }));
    expect(button).toHaveTextContent("Schedule removed · Chat kept");
    expect(button).toHaveAttribute("data-state", "idle");
    fireEvent.click(button);
    expect(handler).toHaveBeenCalledTimes(2);
    expect(handler).toHaveBeenCalledWith({ kind: "schedule-control", operation: "remove" }, context);
    unregister();
  });

  it("makes a button of a reference-style action link too", () => {
    draw("[Zoom in][z]\n\n[z]: brisal-desktop://settings/zoom/in");
    expect(screen.getByRole("button", { name: "Zoom in" })).toBeInTheDocument();
  });

  it.each([
    [
      "a refusal shows its own label",
      () => Promise.resolve({ label: "Schedule not found", error: true }),
      "Schedule not found",
    ],
    ["a failure shows the retry text", () => Promise.reject(new Error("boom")), ACTION_FAILED],
  ])("%s", async (_name, answer, label) => {
    const unregister = registerActionHandler(answer);
    draw("[Zoom in](brisal-desktop://settings/zoom/in)");
    const button = screen.getByRole("button", { name: "Zoom in" });
    await act(async () => fireEvent.click(button));
    expect(button).toHaveTextContent(label);
    expect(button).toHaveAttribute("data-state", "error");
    unregister();
  });
});
