import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTransport, deferred } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import type { AttachmentUpload, Conversation, ConversationMessage, Effort, RuntimeStatus } from "../client/records";
import { SEND_FAILED, sendRefused } from "../composer/texts";
import { ChatView, type ChatViewProps } from "./ChatView";
import { UNFINISHED_RESPONSE } from "./texts";

const preloadMarkdown = vi.hoisted(() => vi.fn());
vi.mock("./LazyMarkdown", async (load) => ({ ...(await load<typeof import("./LazyMarkdown")>()), preloadMarkdown }));

const runtime = (id: RuntimeStatus["id"], authenticated: boolean): RuntimeStatus => ({
  id,
  label: id,
  installed: true,
  authenticated,
  version: "1",
});
const READY = [runtime("brisal", true), runtime("claude", true), runtime("codex", false)];

const conversation = (messages: ConversationMessage[] = [], effort?: Effort): Conversation => ({
  id: "abc",
  title: "New conversation",
  backend: "claude",
  messages,
  updatedAt: 0,
  effort,
});

type Overrides = Partial<ChatViewProps> & { initialDraft?: string; initialFiles?: AttachmentUpload[] };

function Harness({ initialDraft = "", initialFiles = [], ...overrides }: Overrides) {
  const [draft, setDraft] = useState(initialDraft);
  const [attachments, setAttachments] = useState(initialFiles);
  const [effort, setEffort] = useState<Effort | undefined>(overrides.conversation?.effort);
  const base = overrides.conversation ?? conversation();
  return (
    <ChatView
      schedule={null}
      openSchedule={() => {}}
      onSend={async () => true}
      isRunning={false}
      stop={() => {}}
      runtimes={READY}
      onSignIn={() => {}}
      queued={[]}
      removeQueued={() => {}}
      moveQueued={() => {}}
      {...overrides}
      conversation={{ ...base, effort }}
      setEffort={setEffort}
      draft={draft}
      setDraft={setDraft}
      attachments={attachments}
      setAttachments={setAttachments}
    />
  );
}

let restore: () => void;
beforeEach(() => {
  restore = setTransport(new FakeTransport().answer("list_skills", () => []));
});
afterEach(() => restore());

const field = () => screen.getByLabelText("Message Brisal") as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });

describe("chat view", () => {
  it("shows four suggestions that send their prompt", async () => {
    const onSend = vi.fn(async () => true);
    render(<Harness onSend={onSend} />);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("New conversation");
    const cards = within(screen.getByTestId("welcome")).getAllByRole("button");
    expect(cards.map((card) => card.dataset.testid)).toEqual([
      "suggestion-balances",
      "suggestion-sign",
      "suggestion-hyperliquid",
      "suggestion-swap",
    ]);
    fireEvent.click(cards[0]!);
    expect(onSend).toHaveBeenCalledWith("Show my complete Brisal portfolio.", [], "queue");
  });

  it.each([
    ["ready", READY, false, undefined, undefined],
    [
      "product signed out",
      [runtime("brisal", false), runtime("claude", true)],
      false,
      "Brisal sign-in needed",
      undefined,
    ],
    ["agent signed out", [runtime("brisal", true), runtime("claude", false)], true, undefined, "Sign in to Claude"],
  ])("readiness when %s", (_name, runtimes, disabled, note, button) => {
    const onSignIn = vi.fn();
    render(<Harness runtimes={runtimes} onSignIn={onSignIn} />);
    expect(screen.getByTestId("suggestion-swap")).toHaveProperty("disabled", disabled);
    expect(screen.queryByText("Brisal sign-in needed") !== null).toBe(note !== undefined);
    if (button) {
      fireEvent.click(screen.getByRole("button", { name: button }));
      expect(onSignIn).toHaveBeenCalledWith("claude");
      expect(screen.getByRole("button", { name: "Send message" })).toBeDisabled();
    }
  });

  it("shows the header's schedule state", () => {
    const schedule = { enabled: false } as ChatViewProps["schedule"];
    render(<Harness schedule={schedule} />);
    const button = screen.getByRole("button", { name: "Edit schedule" });
    expect(button).toHaveAttribute("title", "Schedule paused");
  });

  it.each([
    [{ id: "m", role: "assistant", text: "", status: "error" } as ConversationMessage, UNFINISHED_RESPONSE],
    [
      { id: "m", role: "user", text: "line one\nline two", status: "complete" } as ConversationMessage,
      "line one\nline two",
    ],
  ])("draws %j", (message, text) => {
    render(<Harness conversation={conversation([message])} />);
    expect(
      screen.getByText((_, element) => element?.textContent === text && element.children.length === 0),
    ).toBeTruthy();
  });

  it("shows dots for a streaming answer without text, and the trace label while it streams", () => {
    const streaming: ConversationMessage = { id: "m", role: "assistant", text: "", status: "streaming" };
    const { rerender } = render(<Harness conversation={conversation([streaming])} />);
    expect(screen.getByTestId("typing-dots")).toBeInTheDocument();
    const withTrace = { ...streaming, parts: [{ id: "p", kind: "tool" as const, text: "git status" }] };
    rerender(<Harness conversation={conversation([withTrace])} />);
    expect(screen.queryByTestId("typing-dots")).toBeNull();
    expect(screen.getByTestId("trace-label")).toHaveTextContent("Reviewing project changes");
    rerender(<Harness conversation={conversation([{ ...withTrace, status: "complete", text: "done" }])} />);
    expect(screen.queryByTestId("trace")).toBeNull();
  });
});

describe("scroll position", () => {
  // Size observers whose callbacks the test calls by hand.
  function stubResizeObserver(): (() => void)[] {
    const resized: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    return resized;
  }

  // A scroll box of 1,000 px of content, 300 px high, whose size changes are reported by hand.
  function box(scroller: HTMLElement, scrollTop: number) {
    let top = scrollTop;
    let height = 300;
    let content = 1000;
    Object.defineProperties(scroller, {
      scrollHeight: { configurable: true, get: () => content },
      clientHeight: { configurable: true, get: () => height },
      scrollTop: {
        configurable: true,
        get: () => top,
        set: (value: number) => void (top = Math.min(value, content - height)),
      },
    });
    return {
      resize: (to: number) => void (height = to),
      grow: (by: number) => void (content += by),
      top: () => top,
    };
  }

  // A one-message chat in a box scrolled to `start`; `resized` reports the size changes to the chat.
  function drawnAt(start: number) {
    const observers = stubResizeObserver();
    const message: ConversationMessage = { id: "m", role: "user", text: "hi", status: "complete" };
    const { rerender } = render(<Harness conversation={conversation([message])} />);
    const scroller = screen.getByTestId("chat-scroll");
    const view = box(scroller, start);
    fireEvent.scroll(scroller);
    // A message added to the list.
    const added = () =>
      rerender(
        <Harness conversation={conversation([message, { id: "n", role: "user", text: "more", status: "complete" }])} />,
      );
    return { scroller, view, added, resized: () => observers.forEach((callback) => callback()) };
  }

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["stays at the end", 700, 500],
    ["stays where it was read", 100, 100],
  ])("across a resize, a list that was there %s", (_name, start, end) => {
    const { view, resized } = drawnAt(start);
    view.resize(500);
    resized();
    expect(view.top()).toBe(end);
  });

  it.each([
    // Blocks drawn above the view move it down to keep what shows in place, while more is drawn below.
    ["at the end follows the end", 700, 900, 1300],
    ["read above stays where it was moved", 300, 500, 500],
    ["left by the reader stays where they put it", 700, 600, 600],
    // The page held up: the scroll of the reader's wheel comes past READER_INPUT_MS, but in the frame after it.
    ["left by the reader, its scroll late, stays where they put it", 700, 600, 600],
  ])("as blocks are drawn late, a list %s", (name, start, moved, end) => {
    vi.stubGlobal("requestAnimationFrame", () => 1);
    const { scroller, view, resized } = drawnAt(start);
    view.grow(600);
    if (name.includes("reader")) fireEvent.wheel(scroller);
    if (name.includes("late")) vi.spyOn(performance, "now").mockReturnValue(performance.now() + 1_000);
    scroller.scrollTop = moved;
    fireEvent.scroll(scroller);
    resized();
    expect(view.top()).toBe(end);
  });

  it("goes on to the end when blocks drawn during its smooth scroll there move it", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const scrolls = vi.fn();
    Element.prototype.scrollIntoView = scrolls;
    try {
      // A conversation opens at its end at once; read at its top, a message added there scrolls it smoothly to
      // its end.
      const { scroller, view, resized, added } = drawnAt(0);
      frames.splice(0).forEach((frame) => frame(0));
      expect(view.top()).toBe(700);
      expect(scrolls).not.toHaveBeenCalled();
      // A key that scrolls nothing lets go of the view held at the end.
      fireEvent.keyDown(window, { key: "a" });
      scroller.scrollTop = 0;
      fireEvent.scroll(scroller);
      added();
      frames.splice(0).forEach((frame) => frame(0));
      expect(scrolls.mock.calls).toEqual([[{ behavior: "smooth", block: "end" }]]);
      // Halfway there, blocks drawn late make the list longer: the scroll goes on to the new end.
      scroller.scrollTop = 400;
      fireEvent.scroll(scroller);
      view.grow(600);
      resized();
      expect(scrolls).toHaveBeenCalledTimes(2);
      // Once there, the list follows its end.
      scroller.scrollTop = 1300;
      fireEvent.scroll(scroller);
      view.grow(200);
      resized();
      expect(view.top()).toBe(1500);
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it.each([
    ["moved by the page or the engine goes back there until the list settles", false, [700, 200]],
    ["moved by the reader stays where they put it", true, [200, 200]],
  ])("a view held at the end after a change of the list, %s", (_name, byReader, [whileHeld, settled]) => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const runFrames = (count: number) => {
      for (let i = 0; i < count && frames.length > 0; i++) frames.shift()!(0);
    };
    const { scroller, view } = drawnAt(700);
    runFrames(frames.length);
    if (byReader) fireEvent.wheel(scroller);
    // The box and its content keep their size: a scroll the list would take for the reader's.
    scroller.scrollTop = 200;
    fireEvent.scroll(scroller);
    expect(view.top()).toBe(whileHeld);
    // Settled: a scroll from now on is left as it is.
    runFrames(100);
    expect(frames).toHaveLength(0);
    scroller.scrollTop = 200;
    fireEvent.scroll(scroller);
    expect(view.top()).toBe(settled);
  });

  it("follows the end again once a larger view shows it, without a scroll event", () => {
    const { scroller, view, resized } = drawnAt(700);
    fireEvent.wheel(scroller);
    scroller.scrollTop = 600;
    fireEvent.scroll(scroller);
    // The engine keeps the view within the list as it grows: the view is at the end, and no scroll is reported.
    view.resize(400);
    resized();
    view.grow(500);
    resized();
    expect(view.top()).toBe(1100);
  });
});

describe("a long conversation opening", () => {
  // Exchanges whose answers weigh about 12,000 characters each: the opening draws the last few.
  const exchanges = (id: string, count: number): Conversation => ({
    ...conversation(
      Array.from({ length: count }, (_, i): ConversationMessage[] => [
        { id: `${id}-q${i}`, role: "user", text: `${id} question ${i}`, status: "complete" },
        { id: `${id}-a${i}`, role: "assistant", text: `${id} answer ${i} `.padEnd(12_000, "."), status: "error" },
      ]).flat(),
    ),
    id,
  });
  const questions = () => screen.queryAllByTestId("message-user").map((message) => message.textContent);

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("draws the end first, then the earlier messages a batch at a time, each once and in order", async () => {
    render(<Harness conversation={exchanges("a", 40)} />);
    const first = questions();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(10);
    expect(first.at(-1)).toBe("a question 39");
    const counts = [first.length];
    for (let step = 0; step < 100 && counts.at(-1)! < 40; step++) {
      await act(async () => void vi.advanceTimersByTime(300));
      counts.push(questions().length);
    }
    expect(questions()).toEqual(Array.from({ length: 40 }, (_, i) => `a question ${i}`));
    // Small batches: the page answers between them.
    expect(counts.length).toBeGreaterThan(5);
    expect(screen.getByTestId("messages")).not.toHaveAttribute("data-opening");
  });

  it("draws only the conversation switched to, and stops the one left", async () => {
    const { rerender } = render(<Harness key="a" conversation={exchanges("a", 40)} />);
    await act(async () => void vi.advanceTimersByTime(300));
    rerender(<Harness key="b" conversation={exchanges("b", 3)} />);
    expect(vi.getTimerCount()).toBeLessThan(5);
    await act(async () => void vi.advanceTimersByTime(5_000));
    expect(questions()).toEqual(["b question 0", "b question 1", "b question 2"]);
  });

  it("keeps an opening list at its end as each batch is added above, before the frame is laid out", async () => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        disconnect() {}
      },
    );
    render(<Harness conversation={exchanges("a", 40)} />);
    const scroller = screen.getByTestId("chat-scroll");
    const list = screen.getByTestId("messages");
    let top = 0;
    Object.defineProperties(scroller, {
      scrollHeight: { configurable: true, get: () => list.children.length * 100 },
      clientHeight: { configurable: true, get: () => 300 },
      scrollTop: {
        configurable: true,
        get: () => top,
        set: (value: number) => void (top = Math.min(value, list.children.length * 100 - 300)),
      },
    });
    await act(async () => void vi.advanceTimersByTime(50));
    // How far from the end the view is each time messages are added, before any frame or resize callback.
    const away: number[] = [];
    const watch = new MutationObserver(() => away.push(list.children.length * 100 - 300 - top));
    watch.observe(list, { childList: true });
    for (let step = 0; step < 100 && list.children.length < 80; step++)
      await act(async () => void vi.advanceTimersByTime(50));
    watch.disconnect();
    expect(list.children.length).toBe(80);
    expect(away.length).toBeGreaterThan(1);
    expect(away.every((distance) => distance === 0)).toBe(true);
  });

  it("keeps what the reader sees in place while earlier messages are added above it", async () => {
    const observers: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    render(<Harness conversation={exchanges("a", 40)} />);
    const scroller = screen.getByTestId("chat-scroll");
    const list = screen.getByTestId("messages");
    // Every message 100 px high, laid out from the list's top; the reader looks at the list 250 px down.
    let top = 250;
    Object.defineProperties(scroller, {
      scrollHeight: { configurable: true, get: () => list.children.length * 100 },
      clientHeight: { configurable: true, get: () => 300 },
      scrollTop: { configurable: true, get: () => top, set: (value: number) => void (top = value) },
    });
    const place = (element: Element) => {
      const at = [...list.children].indexOf(element) * 100 - top;
      return { top: at, bottom: at + 100 } as DOMRect;
    };
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return this === scroller ? ({ top: 0, bottom: 300 } as DOMRect) : place(this);
    });
    // The end is shown and held; the reader's wheel lets it go, and takes the view 250 px down the list.
    await act(async () => void vi.advanceTimersByTime(300));
    fireEvent.wheel(scroller);
    top = 250;
    fireEvent.scroll(scroller);
    const seen = screen.getAllByTestId("message-user").find((message) => place(message).bottom > 0)!;
    const before = place(seen).top;
    const drawn = list.children.length;
    await act(async () => void vi.advanceTimersByTime(300));
    expect(list.children.length).toBeGreaterThan(drawn);
    observers.forEach((callback) => callback());
    expect(place(seen).top).toBe(before);
  });
});

describe("composer", () => {
  it("keeps text typed during a send and clears only what was sent", async () => {
    const answer = deferred<boolean>();
    const onSend = vi.fn(() => answer.promise);
    render(<Harness onSend={onSend} initialDraft="  hello  " />);
    fireEvent.keyDown(field(), { key: "Enter" });
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(onSend).toHaveBeenCalledWith("hello", [], "queue");
    type("  hello  more");
    await act(async () => answer.resolve(true));
    expect(field().value).toBe("  hello  more");
  });

  it("keeps the draft and shows the error when the message is refused", async () => {
    render(<Harness onSend={async () => false} initialDraft="hi" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send message" })));
    expect(screen.getByRole("alert")).toHaveTextContent(SEND_FAILED);
    expect(field().value).toBe("hi");
  });

  it("says why the application refused the message", async () => {
    render(<Harness onSend={async () => "attach at most 5 files per message"} initialDraft="hi" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send message" })));
    expect(screen.getByRole("alert")).toHaveTextContent(sendRefused("attach at most 5 files per message"));
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Message couldn’t be sent: attach at most 5 files per message. Your draft and files are still here.",
    );
    expect(field().value).toBe("hi");
  });

  it("does not send a blank line", () => {
    const onSend = vi.fn(async () => true);
    render(<Harness onSend={onSend} initialDraft={" \n"} />);
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
  });

  it("offers stop and, with something to send, the interrupting send while a turn runs", () => {
    const stop = vi.fn();
    render(<Harness isRunning stop={stop} />);
    expect(screen.queryByRole("button", { name: /Send/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Stop current task" }));
    expect(stop).toHaveBeenCalled();
    type("steer");
    expect(screen.getByRole("button", { name: "Send now and stop current task" })).toHaveAttribute(
      "title",
      "Send now · Ctrl+Enter",
    );
    expect(field()).toHaveAttribute("placeholder", "Steer the current task or queue what comes next…");
  });

  it("loads the renderer and starts its parser once a turn runs, before its answer comes", () => {
    preloadMarkdown.mockClear();
    const { rerender } = render(<Harness />);
    expect(preloadMarkdown).not.toHaveBeenCalled();
    rerender(<Harness isRunning />);
    expect(preloadMarkdown).toHaveBeenCalledTimes(1);
  });

  it("chooses a slash command with the keyboard", async () => {
    render(<Harness />);
    type("/");
    const menu = await screen.findByRole("listbox", { name: "Composer commands" });
    expect(within(menu).getAllByRole("option")).toHaveLength(5);
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    expect(field()).toHaveAttribute("aria-activedescendant", within(menu).getAllByRole("option")[1]!.id);
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(field().value).toBe("Show the credentials connected to Brisal Desktop.");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("lets the scrolling slash list take the focus, where its keys act as in the field", async () => {
    render(<Harness />);
    type("/");
    const menu = await screen.findByRole("listbox", { name: "Composer commands" });
    expect(menu).toHaveAttribute("tabindex", "0");
    menu.focus();
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(menu).toHaveAttribute("aria-activedescendant", within(menu).getAllByRole("option")[1]!.id);
    fireEvent.keyDown(menu, { key: "Enter" });
    expect(field().value).toBe("Show the credentials connected to Brisal Desktop.");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("puts / in an empty draft from the window, but not while a modal is open", () => {
    render(<Harness />);
    const modal = document.createElement("div");
    modal.setAttribute("aria-modal", "true");
    document.body.append(modal);
    fireEvent.keyDown(document.body, { key: "/" });
    expect(field().value).toBe("");
    modal.remove();
    fireEvent.keyDown(document.body, { key: "/" });
    expect(field().value).toBe("/");
  });

  it.each([
    [undefined, "Balanced"],
    ["medium", "Balanced"],
    ["turbo", "Balanced"],
    ["low", "Faster"],
  ])("shows the response mode of effort %j and moves it with End", (effort, label) => {
    render(<Harness conversation={conversation([], effort as Effort)} />);
    fireEvent.click(screen.getByRole("button", { name: `Response mode: ${label}` }));
    fireEvent.keyDown(screen.getByRole("slider", { name: "Response mode" }), { key: "End" });
    expect(screen.getByRole("button", { name: "Response mode: Smarter" })).toBeInTheDocument();
  });

  it("refuses a sixth file and removes files with Backspace", async () => {
    const files = Array.from({ length: 5 }, (_, i) => ({
      name: `f${i}.txt`,
      mediaType: "text/plain",
      dataUrl: "data:,",
    }));
    render(<Harness initialFiles={files} />);
    await act(async () => fireEvent.paste(field(), { clipboardData: { files: [new File(["x"], "g.txt")] } }));
    expect(screen.getByRole("alert")).toHaveTextContent("Attach at most 5 files per message.");
    fireEvent.keyDown(field(), { key: "Backspace" });
    expect(screen.queryByRole("button", { name: "Remove f4.txt" })).toBeNull();
    expect(screen.getByRole("button", { name: "Remove f3.txt" })).toBeInTheDocument();
  });

  it("checks a batch against the files of batches still being read", async () => {
    render(<Harness />);
    const batch = (prefix: string) =>
      Array.from({ length: 3 }, (_, i) => new File(["x"], `${prefix}${i}.txt`, { type: "text/plain" }));
    await act(async () => {
      fireEvent.paste(field(), { clipboardData: { files: batch("a") } });
      fireEvent.paste(field(), { clipboardData: { files: batch("b") } });
    });
    expect(await screen.findByRole("button", { name: "Remove a2.txt" })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("Attach at most 5 files per message.");
    expect(screen.queryByRole("button", { name: /^Remove b/ })).toBeNull();
    await act(async () => fireEvent.paste(field(), { clipboardData: { files: batch("c").slice(0, 2) } }));
    expect(await screen.findByRole("button", { name: "Remove c1.txt" })).toBeInTheDocument();
    expect(screen.getAllByRole("button", { name: /^Remove / })).toHaveLength(5);
  });

  it("lists queued messages with their controls", () => {
    const moveQueued = vi.fn();
    const queued = [
      { id: "q1", conversationId: "abc", prompt: "first", attachments: [] },
      {
        id: "q2",
        conversationId: "abc",
        prompt: "",
        attachments: [{ name: "a", mediaType: "x", path: "/a", size: 1 }],
      },
    ];
    render(<Harness queued={queued} moveQueued={moveQueued} />);
    const queue = screen.getByRole("region", { name: "2 queued messages" });
    expect(within(queue).getByText("1 attached file")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Move queued message 1 up" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Move queued message 2 up" }));
    expect(moveQueued).toHaveBeenCalledWith("q2", -1);
  });

  it("ignores the Enter that commits an input method's composition", () => {
    const onSend = vi.fn(async () => true);
    render(<Harness onSend={onSend} initialDraft="日本" />);
    fireEvent.keyDown(field(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(field(), { key: "Enter", keyCode: 229 });
    fireEvent.compositionEnd(field());
    fireEvent.keyDown(field(), { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
  });

  it("rotates the placeholder every 4.8 s from the conversation's own start, and only while idle", () => {
    vi.useFakeTimers();
    try {
      render(<Harness conversation={{ ...conversation(), id: "a" }} />);
      expect(field()).toHaveAttribute("placeholder", "Turn $1 of USDC into BONK…");
      act(() => vi.advanceTimersByTime(4800));
      expect(field()).toHaveAttribute("placeholder", "Find me a market worth betting on…");
      type("x");
      act(() => vi.advanceTimersByTime(9600));
      type("");
      expect(field()).toHaveAttribute("placeholder", "Turn $1 of USDC into BONK…");
    } finally {
      vi.useRealTimers();
    }
  });
});
