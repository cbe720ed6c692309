import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTransport, deferred } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import { registerActionHandler } from "../client/actionLinks";
import { createBlockTrees } from "./blockTrees";
import { HeldWorker } from "./heldWorker";
import MarkdownMessage, { BlockTreesContext, FOLD_LIMIT } from "./MarkdownMessage";
import { ACTION_BUSY, ACTION_FAILED } from "./texts";

const context = { conversationId: "c", scheduleId: "s" };
const draw = (text: string, streaming = false) =>
  render(<MarkdownMessage text={text} actionContext={context} streaming={streaming} />).container.querySelector(
    ".markdown",
  )!;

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
      "an e-mail autolink is blocked",
      "mail a@example.com",
      '<p>mail <span class="md-blocked-link" title="Unsupported link">a@example.com</span></p>',
    ],
  ])("%s", (_name, text, html) => {
    expect(draw(text).innerHTML).toBe(html);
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

  it("draws a streamed text the same as the finished one", () => {
    const text = "# T\n\nPara **b**\n\n```\nx\n\ny\n```\n\n- a\n- b\n\n- c\n\n> q\n\nEnd [l](https://e.com)";
    // Blocks drawn apart lack the line breaks between top-level elements and stand in groups (plain boxes);
    // nothing else may differ. A definition no link uses has the finished text parsed whole.
    const tags = (html: string) => html.replace(/>\s+</g, "><").replace(/<div class="md-group">|<\/div>/g, "");
    const whole = tags(draw(`${text}\n\n[unused]: https://e.com`).innerHTML);
    const { container, rerender } = render(<MarkdownMessage text="" actionContext={context} streaming />);
    for (let i = 1; i <= text.length; i += 5)
      rerender(<MarkdownMessage text={text.slice(0, i)} actionContext={context} streaming />);
    rerender(<MarkdownMessage text={text} actionContext={context} streaming />);
    expect(tags(container.querySelector(".markdown")!.innerHTML)).toBe(whole);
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
  const answerAll = async (worker: HeldWorker) => {
    await act(async () => {});
    await act(async () => worker.answer(worker.requests.splice(0).flatMap((request) => request.sources)));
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
});

// Long answers take a while to draw in the test document.
describe("long answers", { timeout: 30_000 }, () => {
  // Paragraphs "p0" to "p<count - 1>", one block each.
  const paragraphs = (count: number) => Array.from({ length: count }, (_, i) => `p${i}`).join("\n\n");
  const texts = (root: Element) => [...root.querySelectorAll("p")].map((p) => p.textContent);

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

  it("resolves reference links of a long finished answer in every block", () => {
    const long = Array.from({ length: 200 }, (_, i) => `${"x".repeat(100)} ${i}`).join("\n\n");
    const text = `${long}\n\nsee [docs][d]\n\n[d]: https://example.com/docs`;
    expect(text.length).toBeGreaterThan(FOLD_LIMIT);
    expect(draw(text).querySelector("a")).toHaveAttribute("href", "https://example.com/docs");
  });

  it("folds a very long block and shows all of it after expansion", () => {
    const lines = Array.from({ length: 4000 }, (_, i) => `line ${i}`).join("\n");
    const root = draw(`intro\n\n${lines}\n\noutro`);
    const before = root.textContent!;
    expect(before).not.toContain("line 3999");
    expect(before).toContain("outro");
    fireEvent.click(screen.getByTestId("md-fold"));
    expect(root.querySelector("[data-testid=md-fold]")).toBeNull();
    expect(root.textContent).toContain("line 3999");
  });

  // Observers under the test's control: `report` tells the observers of one margin what their targets do.
  function stubObservers() {
    const observers: { callback: IntersectionObserverCallback; targets: Set<Element>; margin: string }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        targets = new Set<Element>();
        margin: string;
        constructor(
          public callback: IntersectionObserverCallback,
          options?: IntersectionObserverInit,
        ) {
          this.margin = options?.rootMargin ?? "";
          observers.push(this);
        }
        observe(target: Element) {
          this.targets.add(target);
        }
        unobserve(target: Element) {
          this.targets.delete(target);
        }
        disconnect() {}
      },
    );
    const report = (margin: string, entry: (target: Element) => object) => {
      for (const observer of observers.filter((one) => one.margin === margin)) {
        const entries = [...observer.targets].map((target) => ({ target, ...entry(target) }));
        act(() => observer.callback(entries as unknown as IntersectionObserverEntry[], observer as never));
      }
    };
    // Every placeholder comes into view, round after round, until none is left.
    const revealAll = (root: Element) => {
      for (let round = 0; round < 100 && root.querySelector("[data-testid=md-pending]"); round++)
        report("100% 0px", () => ({ isIntersecting: true }));
    };
    return { report, revealAll };
  }

  it("draws the last blocks of an answer that arrives at once, and the others as they come into view", () => {
    const { revealAll } = stubObservers();
    try {
      const root = draw(paragraphs(300), true);
      const drawn = texts(root);
      expect(drawn.at(-1)).toBe("p299");
      expect(drawn.length).toBeLessThan(100);
      expect(root.querySelectorAll("[data-testid=md-pending]").length).toBeGreaterThan(0);
      revealAll(root);
      expect(texts(root)).toEqual(Array.from({ length: 300 }, (_, i) => `p${i}`));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("gives drawn groups far from the view back to placeholders of their height, but not the last or a selected one", () => {
    const { report, revealAll } = stubObservers();
    try {
      const root = draw(paragraphs(300));
      revealAll(root);
      const selected = document.createRange();
      selected.selectNodeContents(root.querySelector("p")!);
      getSelection()!.addRange(selected);
      report("300% 0px", () => ({ isIntersecting: false, boundingClientRect: { height: 50 } }));
      // Blocks 0-15 hold the selection; the last two groups (blocks 272-298) and the open block stay.
      const kept = [...Array.from({ length: 16 }, (_, i) => i), ...Array.from({ length: 28 }, (_, i) => 272 + i)];
      expect(texts(root)).toEqual(kept.map((i) => `p${i}`));
      const placeholders = [...root.querySelectorAll<HTMLElement>("[data-testid=md-pending]")];
      expect(placeholders.map((placeholder) => placeholder.style.height)).toEqual(Array(16).fill("50px"));
      getSelection()!.removeAllRanges();
      revealAll(root);
      expect(texts(root)).toEqual(Array.from({ length: 300 }, (_, i) => `p${i}`));
    } finally {
      vi.unstubAllGlobals();
    }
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
