import { describe, expect, it, vi } from "vitest";
import type { ResumedTurn } from "../bridge/commands";
import { deferred, type Deferred } from "../bridge/fakeTransport";
import type { AgentEvent, Conversation, ConversationMessage } from "../client/records";
import {
  createController,
  FRAME_TEXT,
  NOTIFY_ATTENTION,
  NOTIFY_BODY,
  NOTIFY_FINISHED,
  type Controller,
} from "./controller";
import { flush, READY, startedController, testApi, testController } from "./testApi";
import { COMMAND_ERROR_TEXT, EVENT_ERROR_TEXT, SIGN_OUT_CANCEL_TEXT } from "./updates";

const titles = (activity: { title: string }[]) => activity.map((record) => record.title).reverse();
const lastMessage = (conversation: Conversation | undefined) => conversation?.messages.at(-1);
/** A saver that hands each update to `update` and writes nothing. */
const recordingSaver = (update: (value: unknown) => void) => ({
  update,
  flush: async () => {},
  flushPending: async () => {},
  dispose: () => {},
});

describe("a turn", () => {
  it("streams events into the assistant message and settles", async () => {
    const { controller, api, turns, get } = await startedController();
    const id = get().activeId;
    const prompt = "Check my wallet balance on every chain and report the totals in dollars, please";
    expect(await controller.sendMessage(prompt)).toBe(true);
    expect(get().running[id]).toBe(turns[0]!.input.turnId);
    expect(turns[0]!.input).toMatchObject({
      conversationId: id,
      backend: "claude",
      prompt,
      sessionId: null,
      model: "sonnet",
      effort: "medium",
      automationId: null,
      attachments: [],
    });
    const turn = turns[0]!;
    turn.emit({ kind: "session", sessionId: "s-1" });
    turn.emit({ kind: "text", text: "Hello" });
    turn.emit({ kind: "tool", text: "Read", partId: "p1" });
    turn.emit({ kind: "text", text: " world" });
    expect(get().conversations[0]!.sessionId).toBe("s-1");
    turn.emit({ kind: "end" });
    turn.result.resolve();
    await flush();

    const conversation = get().conversations[0]!;
    expect(conversation.title).toBe(prompt.slice(0, 48));
    expect(conversation.messages.map((m) => [m.role, m.text, m.status])).toEqual([
      ["user", prompt, "complete"],
      ["assistant", "Hello world", "complete"],
    ]);
    expect(lastMessage(conversation)?.parts).toHaveLength(1);
    expect(conversation.unread).toBe(false);
    expect(get().running).toEqual({});
    expect(api.listNativeSessions).toHaveBeenCalledTimes(2);
    expect(titles(get().activity)).toEqual(["Started conversation", "Finished conversation"]);

    // The next turn resumes the session learned from the first.
    await controller.sendMessage("again");
    expect(turns[1]!.input.sessionId).toBe("s-1");
  });

  it("shows files alone as an attached-files message and sends an empty prompt", async () => {
    const { controller, turns, get } = await startedController();
    const file = (name: string) => ({ name, mediaType: "application/pdf", dataUrl: "data:," });
    await controller.sendMessage("", [file("report.pdf")]);
    turns[0]!.result.resolve();
    await flush();
    await controller.sendMessage("", [file("a"), file("b"), file("c")]);
    const texts = get()
      .conversations[0]!.messages.filter((m) => m.role === "user")
      .map((m) => m.text);
    expect(texts).toEqual(["Attached report.pdf", "Attached 3 files"]);
    expect(turns.map((turn) => turn.input.prompt)).toEqual(["", ""]);
    expect(get().conversations[0]!.title).toBe("Attached report.pdf");
    expect(get().activity[0]!.detail).toBe("Claude · 3 attachments");
  });

  it("keeps a title given before the first message", async () => {
    const { controller, get } = await startedController();
    controller.store.setState({ conversations: [{ ...get().conversations[0]!, title: "Budget" }] });
    await controller.sendMessage("hello");
    expect(get().conversations[0]!.title).toBe("Budget");
  });

  it("replaces streamed text with the error event's text and records the failure for event and command", async () => {
    const { controller, api, turns, get } = await startedController();
    await controller.sendMessage("go");
    turns[0]!.emit({ kind: "text", text: "partial" });
    turns[0]!.emit({ kind: "error" });
    expect(lastMessage(get().conversations[0])).toMatchObject({ text: EVENT_ERROR_TEXT, status: "error" });
    turns[0]!.emit({ kind: "end" });
    turns[0]!.result.reject("Claude stopped: rate limited");
    await flush();
    expect(lastMessage(get().conversations[0])).toMatchObject({
      text: "Claude stopped: rate limited",
      status: "error",
    });
    expect(titles(get().activity)).toEqual(["Started conversation", "Conversation failed", "Conversation failed"]);
    // The boot probe, then one after the failure.
    expect(api.probeRuntimes).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a text", "Stopped", "Stopped"],
    ["a blank text", "   ", COMMAND_ERROR_TEXT],
    ["an error with a message", new Error("pipe closed"), "pipe closed"],
    ["an error with a blank message", new Error(" "), COMMAND_ERROR_TEXT],
    ["an object without a message", { code: 3 }, COMMAND_ERROR_TEXT],
    ["nothing", undefined, COMMAND_ERROR_TEXT],
  ])("shows the failure text of a command that rejects with %s", async (_name, rejection, shown) => {
    const { controller, turns, get } = await startedController();
    await controller.sendMessage("go");
    turns[0]!.emit({ kind: "text", text: "streamed" });
    turns[0]!.result.reject(rejection);
    await flush();
    expect(lastMessage(get().conversations[0])).toMatchObject({ text: shown, status: "error" });
    expect(get().running).toEqual({});
  });

  it("completes a message whose command succeeds without an end event", async () => {
    const { controller, turns, get } = await startedController();
    await controller.sendMessage("go");
    turns[0]!.result.resolve();
    await flush();
    expect(lastMessage(get().conversations[0])?.status).toBe("complete");
  });

  it("marks a scheduled run's message and reloads the automations once it has ended", async () => {
    const { controller, api, turns, get } = await startedController();
    const id = get().activeId;
    const automation = {
      id: "auto-1",
      conversationId: id,
      name: "Daily",
      prompt: "p",
      cron: "0 9 * * *",
      backend: "claude",
      enabled: true,
      notify: false,
      createdAt: "",
      recentRuns: [],
      nextRun: null,
    };
    controller.store.setState({ automations: [automation as never] });
    const loads = api.listAutomations.mock.calls.length;
    const run = controller.startTurn(id, "Check balances", [], "auto-1");
    expect(turns[0]!.input.automationId).toBe("auto-1");
    expect(lastMessage(get().conversations[0])).toMatchObject({
      scheduleRunId: turns[0]!.input.turnId,
      scheduleActionId: "auto-1",
    });
    turns[0]!.result.resolve();
    await run;
    expect(api.listAutomations.mock.calls.length).toBe(loads + 1);
    expect(get().running).toEqual({});
  });

  it("does not bring back a conversation removed while its turn runs", async () => {
    const { controller, turns, get } = await startedController();
    await controller.sendMessage("go");
    const other: Conversation = { id: "other", title: "Other", backend: "claude", messages: [], updatedAt: 0 };
    controller.store.setState({ conversations: [other], activeId: "other" });
    turns[0]!.emit({ kind: "session", sessionId: "s" });
    turns[0]!.emit({ kind: "text", text: "late" });
    turns[0]!.emit({ kind: "end" });
    turns[0]!.result.resolve();
    await flush();
    expect(get().conversations).toEqual([other]);
  });
});

describe("streamed text", () => {
  // Frames run only when the test says so.
  const manualFrames = () => {
    const waiting: (() => void)[] = [];
    return {
      scheduleFrame: vi.fn((callback: () => void) => {
        waiting.push(callback);
        return () => waiting.splice(waiting.indexOf(callback) >>> 0, 1);
      }),
      run: () => waiting.splice(0).forEach((callback) => callback()),
    };
  };
  const assistantText = (get: () => { conversations: Conversation[] }) => lastMessage(get().conversations[0])?.text;

  it("applies the deltas of one frame at once, in order, and asks for one frame", async () => {
    const frames = manualFrames();
    const { controller, turns, get } = await startedController({}, { scheduleFrame: frames.scheduleFrame });
    await controller.sendMessage("go");
    const before = get().conversations;
    for (const text of ["a", "b", "", "c"]) turns[0]!.emit({ kind: "text", text });
    expect(get().conversations).toBe(before);
    expect(frames.scheduleFrame).toHaveBeenCalledTimes(1);
    frames.run();
    expect(assistantText(get)).toBe("abc");
    turns[0]!.emit({ kind: "text", text: "d" });
    frames.run();
    expect(assistantText(get)).toBe("abcd");
    expect(frames.scheduleFrame).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["an error event replaces the text gathered before it", [{ kind: "error", text: "failed" }], "failed", "error"],
    ["the end applies the gathered text", [{ kind: "end" }], "xy", "complete"],
    ["a trace part keeps the text before it", [{ kind: "tool", text: "Read", partId: "p" }], "xy", "streaming"],
  ] as const)("%s without a frame", async (_name, events, text, status) => {
    const frames = manualFrames();
    const { controller, turns, get } = await startedController({}, { scheduleFrame: frames.scheduleFrame });
    await controller.sendMessage("go");
    turns[0]!.emit({ kind: "text", text: "x" });
    turns[0]!.emit({ kind: "text", text: "y" });
    for (const event of events) turns[0]!.emit(event);
    expect(lastMessage(get().conversations[0])).toMatchObject({ text, status });
  });

  it("draws a burst longer than a frame takes over several frames, with the events after it in order", async () => {
    const frames = manualFrames();
    const { controller, turns, get } = await startedController({}, { scheduleFrame: frames.scheduleFrame });
    await controller.sendMessage("go");
    // The first frame's cut would split the pair: it stops before it.
    const burst = `${"a".repeat(FRAME_TEXT - 1)}\u{1F600}${"b".repeat(FRAME_TEXT)}`;
    turns[0]!.emit({ kind: "text", text: burst });
    turns[0]!.emit({ kind: "tool", text: "Read", partId: "p" });
    turns[0]!.emit({ kind: "text", text: "c" });
    turns[0]!.emit({ kind: "end" });
    turns[0]!.result.resolve();
    await flush();
    const shown = () => lastMessage(get().conversations[0])!;
    expect(shown()).toMatchObject({ status: "streaming" });
    expect(shown().text ?? "").toBe("");
    frames.run();
    expect(shown()).toMatchObject({ text: burst.slice(0, FRAME_TEXT - 1), status: "streaming" });
    frames.run();
    expect(shown()).toMatchObject({ text: burst.slice(0, -2), status: "streaming" });
    expect(shown().parts ?? []).toEqual([]);
    frames.run();
    await flush();
    expect(shown()).toMatchObject({ text: `${burst}c`, status: "complete" });
    expect(shown().parts).toHaveLength(1);
  });

  it("applies the gathered text when the turn command settles without an end", async () => {
    const frames = manualFrames();
    const { controller, turns, get } = await startedController({}, { scheduleFrame: frames.scheduleFrame });
    await controller.sendMessage("go");
    turns[0]!.emit({ kind: "text", text: "last words" });
    turns[0]!.result.resolve();
    await flush();
    expect(lastMessage(get().conversations[0])).toMatchObject({ text: "last words", status: "complete" });
    frames.run();
    expect(assistantText(get)).toBe("last words");
  });
});

describe("turns racing each other", () => {
  it("queues the second of two sends made at once", async () => {
    const { controller, api, get } = await startedController();
    const [first, second] = await Promise.all([controller.sendMessage("one"), controller.sendMessage("two")]);
    expect([first, second]).toEqual([true, true]);
    expect(api.startAgentTurn).toHaveBeenCalledTimes(1);
    expect(get().queue.map((message) => message.prompt)).toEqual(["two"]);
    expect(titles(get().activity)).toEqual(["Started conversation", "Queued message"]);
  });

  it("queues a send made while staging files for a turn that is starting", async () => {
    const staging = deferred<never[]>();
    const { controller, api, get } = await startedController({ stageChatAttachments: vi.fn(() => staging.promise) });
    const withFiles = controller.sendMessage("files", [{ name: "a", mediaType: "text/plain", dataUrl: "data:," }]);
    await controller.sendMessage("plain");
    staging.resolve([]);
    await withFiles;
    expect(api.startAgentTurn).toHaveBeenCalledTimes(1);
    expect(get().queue.map((message) => message.prompt)).toEqual(["files"]);
  });

  it("queues sends made while a settled turn waits for histories, and starts them in order", async () => {
    const histories = deferred<never[]>();
    const { controller, api, turns, get } = await startedController();
    await controller.sendMessage("one");
    api.listNativeSessions.mockImplementationOnce(() => histories.promise);
    turns[0]!.result.resolve();
    await flush();
    await controller.sendMessage("two");
    await controller.sendMessage("three");
    expect(api.startAgentTurn).toHaveBeenCalledTimes(1);
    expect(get().queue).toHaveLength(2);

    histories.resolve([]);
    await flush();
    // The dequeued turn replaced the running entry; the third message still waits.
    expect(turns.map((turn) => turn.input.prompt)).toEqual(["one", "two"]);
    expect(get().running[get().activeId]).toBe(turns[1]!.input.turnId);
    expect(get().queue.map((message) => message.prompt)).toEqual(["three"]);
    await controller.sendMessage("four");
    expect(api.startAgentTurn).toHaveBeenCalledTimes(2);

    turns[1]!.result.resolve();
    await flush();
    expect(turns.map((turn) => turn.input.prompt)).toEqual(["one", "two", "three"]);
  });

  it("puts an interrupting message first in the whole queue and stops the running turn", async () => {
    const { controller, api, turns, get } = await startedController();
    const other: Conversation = { id: "b", title: "B", backend: "claude", messages: [], updatedAt: 0 };
    controller.store.setState({ conversations: [...get().conversations, other] });
    const first = get().activeId;
    await controller.sendMessage("a1");
    await controller.sendMessage("a2");
    controller.store.setState({ activeId: "b" });
    await controller.sendMessage("b1");
    await controller.sendMessage("b2");
    controller.store.setState({ activeId: first });
    await controller.sendMessage("urgent", [], "interrupt");
    expect(get().queue.map((message) => message.prompt)).toEqual(["urgent", "a2", "b2"]);
    expect(api.stopAgentTurn).toHaveBeenCalledWith(turns[0]!.input.turnId);
    expect(get().activity[0]!.title).toBe("Changed current task");

    turns[0]!.result.reject("Stopped");
    await flush();
    expect(turns.at(-1)!.input.prompt).toBe("urgent");
  });

  it("refuses a Claude message it would refuse before stopping the running turn for it", async () => {
    const cases = [
      { backend: "claude" as const, prompt: "/cost", refusedWith: "/cost" },
      { backend: "claude" as const, prompt: "/compact\u00a0now", refusedWith: "/compact" },
      { backend: "claude" as const, prompt: "/café", refusedWith: undefined },
      { backend: "codex" as const, prompt: "/cost", refusedWith: undefined },
    ];
    for (const { backend, prompt, refusedWith } of cases) {
      const { controller, api, get } = await startedController();
      const id = get().activeId;
      controller.store.setState({
        conversations: get().conversations.map((c) => (c.id === id ? { ...c, backend } : c)),
      });
      await controller.sendMessage("one");
      const file = { name: "a.pdf", mediaType: "application/pdf", dataUrl: "data:," };
      const outcome = await controller.sendMessage(prompt, [file], "interrupt");
      if (refusedWith === undefined) {
        expect(outcome, prompt).toBe(true);
        expect(api.stopAgentTurn, prompt).toHaveBeenCalledTimes(1);
        continue;
      }
      expect(outcome, prompt).toBe(
        `Claude may read a message that begins with \u201c${refusedWith}\u201d as one of its own commands, so it ` +
          "wasn\u2019t sent. To send it as text, start the message with another character, such as a quotation mark.",
      );
      expect(api.stopAgentTurn, prompt).not.toHaveBeenCalled();
      expect(api.stageChatAttachments, prompt).not.toHaveBeenCalled();
      expect(get().queue, prompt).toEqual([]);
      expect(get().running[id], prompt).toBeDefined();
    }
  });

  it("records a failed interrupt and runs the message next", async () => {
    const { controller, api, get } = await startedController();
    api.stopAgentTurn.mockRejectedValue("no such turn");
    await controller.sendMessage("one");
    await controller.sendMessage("two", [], "interrupt");
    await flush();
    expect(get().activity[0]).toMatchObject({
      title: "Could not stop current task",
      detail: "The new message will run next",
    });
    expect(get().queue).toHaveLength(1);
  });

  it("stops a turn that is still starting, and records a refused stop", async () => {
    const { controller, api, turns, get } = await startedController();
    await controller.sendMessage("go");
    await controller.stopActiveTurn();
    expect(api.stopAgentTurn).toHaveBeenCalledWith(turns[0]!.input.turnId);
    api.stopAgentTurn.mockRejectedValueOnce("gone");
    await controller.stopActiveTurn();
    expect(get().activity[0]).toMatchObject({ title: "Could not stop current task", detail: "Claude needs attention" });
  });

  it("moves and removes queued messages among those of the same conversation", async () => {
    const { controller, api, get } = await startedController();
    await controller.sendMessage("run");
    const id = get().activeId;
    controller.store.setState({
      queue: [
        { id: "q1", conversationId: id, prompt: "1", attachments: [] },
        { id: "x", conversationId: "elsewhere", prompt: "x", attachments: [] },
        {
          id: "q2",
          conversationId: id,
          prompt: "2",
          attachments: [{ name: "f", mediaType: "t", path: "/f", size: 1 }],
        },
      ],
    });
    const order = () => get().queue.map((message) => message.id);
    controller.moveQueuedMessage("q2", -1);
    expect(order()).toEqual(["q2", "x", "q1"]);
    controller.moveQueuedMessage("q2", -1);
    controller.moveQueuedMessage("missing", 1);
    expect(order()).toEqual(["q2", "x", "q1"]);
    await controller.removeQueuedMessage("q2");
    expect(order()).toEqual(["x", "q1"]);
    expect(api.deleteChatAttachments).toHaveBeenCalledWith(["/f"]);
    expect(get().activity[0]!.title).toBe("Removed queued message");
  });
});

describe("sending refused", () => {
  it("records a staging failure and refuses with its reason", async () => {
    const { controller, api, get } = await startedController();
    api.stageChatAttachments.mockRejectedValue("too large");
    expect(await controller.sendMessage("x", [{ name: "a", mediaType: "t", dataUrl: "data:," }])).toBe("too large");
    expect(get().activity[0]).toMatchObject({ kind: "error", title: "Could not attach files" });
    expect(api.startAgentTurn).not.toHaveBeenCalled();
  });

  it("deletes staged files when the conversation went away during staging", async () => {
    const staging = deferred<{ name: string; mediaType: string; path: string; size: number }[]>();
    const { controller, api, get } = await startedController({ stageChatAttachments: vi.fn(() => staging.promise) });
    api.deleteChatAttachments.mockRejectedValue("busy");
    const sent = controller.sendMessage("x", [{ name: "a", mediaType: "t", dataUrl: "data:," }]);
    controller.store.setState({
      conversations: [{ id: "n", title: "N", backend: "claude", messages: [], updatedAt: 0 }],
    });
    staging.resolve([{ name: "a", mediaType: "t", path: "/p", size: 1 }]);
    expect(await sent).toBe(false);
    expect(api.deleteChatAttachments).toHaveBeenCalledWith(["/p"]);
    expect(get().activity[0]).toMatchObject({
      title: "Attachment cleanup failed",
      detail: "Unsent attachment copies could not be removed",
    });
  });
});

describe("notifications for a turn that ends off screen", () => {
  const endOffScreen = async (notifications: boolean, events: ("error" | "end")[], reject?: string) => {
    const started = await startedController();
    started.controller.store.setState({ chatNotifications: notifications });
    await started.controller.sendMessage("go");
    started.controller.setView("settings");
    for (const kind of events) started.turns[0]!.emit({ kind });
    if (reject === undefined) started.turns[0]!.result.resolve();
    else started.turns[0]!.result.reject(reject);
    await flush();
    return started;
  };

  it.each([
    ["a finished turn", true, ["end"], undefined, [[NOTIFY_FINISHED, NOTIFY_BODY]]],
    ["a failed turn", true, ["error", "end"], undefined, [[NOTIFY_ATTENTION, NOTIFY_BODY]]],
    ["a command failure after the end", true, ["end"], "boom", [[NOTIFY_FINISHED, NOTIFY_BODY]]],
    ["a command failure without an end", true, [], "boom", [[NOTIFY_ATTENTION, NOTIFY_BODY]]],
    ["the setting off", false, ["end"], undefined, []],
  ] as const)("notifies once for %s", async (_name, setting, events, reject, expected) => {
    const { api, get } = await endOffScreen(setting, [...events], reject);
    expect(api.notify.mock.calls).toEqual(expected);
    expect(get().conversations[0]!.unread).toBe(true);
  });

  it("does not notify or mark unread a conversation on screen", async () => {
    const { controller, api, turns, get } = await startedController();
    controller.store.setState({ chatNotifications: true });
    await controller.sendMessage("go");
    turns[0]!.emit({ kind: "end" });
    turns[0]!.result.resolve();
    await flush();
    expect(api.notify).not.toHaveBeenCalled();
    expect(get().conversations[0]!.unread).toBe(false);
  });

  it("notifies and marks unread the chat shown in a window that is hidden or in the background, read once it is back", async () => {
    let active = true;
    let changed = () => {};
    const presence = {
      active: () => active,
      watch: (callback: () => void) => {
        changed = callback;
        return () => {};
      },
    };
    const { controller, api, turns, get } = await startedController({}, { presence });
    controller.store.setState({ chatNotifications: true });
    await controller.sendMessage("go");
    active = false;
    changed();
    turns[0]!.emit({ kind: "end" });
    turns[0]!.result.resolve();
    await flush();
    expect(api.notify.mock.calls).toEqual([[NOTIFY_FINISHED, NOTIFY_BODY]]);
    expect(get().conversations[0]!.unread).toBe(true);
    active = true;
    changed();
    expect(get().conversations[0]!.unread).toBe(false);
  });
});

describe("product sign-out", () => {
  it("cancels queued messages into their conversations and refuses sends meanwhile", async () => {
    const logout = deferred<void>();
    const { controller, api, get } = await startedController({ logoutBrisal: vi.fn(() => logout.promise) });
    await controller.sendMessage("running");
    await controller.sendMessage("q1");
    await controller.sendMessage("q2");
    const signingOut = controller.signOutBrisal();
    expect(await controller.sendMessage("refused")).toBe(false);
    expect(get().queue).toEqual([]);
    const messages = get().conversations[0]!.messages.slice(2);
    expect(messages.map((m) => [m.role, m.text, m.status])).toEqual([
      ["user", "q1", "complete"],
      ["assistant", SIGN_OUT_CANCEL_TEXT, "error"],
      ["user", "q2", "complete"],
      ["assistant", SIGN_OUT_CANCEL_TEXT, "error"],
    ]);
    logout.resolve();
    await signingOut;
    expect(get().signingOut).toBe(false);
    expect(api.listAutomations).toHaveBeenCalledTimes(2);
  });

  it("passes a failed sign-out on and ends signing out", async () => {
    const { controller, get } = await startedController({ logoutBrisal: vi.fn(async () => Promise.reject("offline")) });
    await expect(controller.signOutBrisal()).rejects.toBe("offline");
    expect(get().signingOut).toBe(false);
  });
});

describe("start-up", () => {
  it.each([
    ["a ready product and agent", READY, false],
    ["no signed-in agent", READY.map((r) => (r.id === "claude" ? { ...r, authenticated: false } : r)), true],
    ["a product that cannot sign", READY.map((r) => (r.id === "brisal" ? { ...r, canSign: false } : r)), true],
  ])("decides the onboarding with %s", async (_name, runtimes, onboarding) => {
    const { get } = await startedController({ probeRuntimes: vi.fn(async () => runtimes) });
    expect(get()).toMatchObject({ booting: false, documentsLoaded: true, onboarding });
  });

  it("shows the onboarding when the boot probe fails", async () => {
    const { get } = await startedController({ probeRuntimes: vi.fn(async () => Promise.reject("no runtime")) });
    expect(get()).toMatchObject({ booting: false, onboarding: true, probeFailed: true });
  });

  it("normalises the loaded documents and writes them back", async () => {
    const updates: [string, unknown][] = [];
    const stored: Conversation = {
      id: "c1",
      title: "Kept",
      backend: "codex",
      updatedAt: 1,
      messages: [{ id: "m", role: "assistant", text: "", status: "streaming" }],
    };
    const values: Record<string, unknown> = {
      conversations: [stored],
      "chat-drafts": { c1: "draft", c2: "" },
      "hidden-sessions": ["claude:abc", "bad key"],
    };
    const { get } = await startedController(
      { loadDocument: vi.fn(async (key: string, fallback: unknown) => values[key] ?? fallback) as never },
      {
        createSaver: (key) => recordingSaver((value) => void updates.push([key, value])),
      },
    );
    expect(get().activeId).toBe("c1");
    expect(get().conversations[0]).toMatchObject({ unread: true, messages: [{ status: "error" }] });
    expect(get().hiddenSessions).toEqual(["claude:abc"]);
    expect(Object.fromEntries(updates)).toMatchObject({ "chat-drafts": { c1: "draft" }, "chat-notifications": false });
  });

  it("takes up the turns the application still runs, before it repairs the other streaming messages", async () => {
    const follows = new Map<string, { onEvent: (event: AgentEvent) => void; result: Deferred<void> }>();
    const resumed = (turnId: string, conversationId: string, running = true): ResumedTurn => ({
      turnId,
      conversationId,
      backend: "claude",
      automationId: null,
      prompt: `prompt of ${turnId}`,
      attachments: [],
      running,
      follow: (onEvent) => {
        const result = deferred<void>();
        follows.set(turnId, { onEvent, result });
        return result.promise;
      },
    });
    const message = (
      id: string,
      text: string,
      status: "streaming" | "complete",
      turnId?: string,
    ): ConversationMessage => ({
      id,
      role: "assistant",
      text,
      status,
      parts: [{ id: "p", kind: "tool", text: "Read" }],
      ...(turnId ? { turnId } : {}),
    });
    const conversation = (id: string, messages: Conversation["messages"]): Conversation => ({
      id,
      title: id,
      backend: "claude",
      updatedAt: 1,
      messages,
    });
    const stored = [
      conversation("c1", [
        { id: "u1", role: "user", text: "count", status: "complete" },
        message("m1", "..", "streaming", "t1"),
      ]),
      conversation("c2", [message("m2", "partial", "streaming", "t2")]),
      conversation("c3", []),
      conversation("c5", [message("m5", "done", "complete", "t5")]),
    ];
    const { controller, api, get } = await startedController({
      loadDocument: vi.fn(async (key: string, fallback: unknown) =>
        key === "conversations" ? stored : fallback,
      ) as never,
      resumeAgentTurns: vi.fn(async () => ({
        turns: [
          resumed("t1", "c1"),
          { ...resumed("t3", "c3"), automationId: "a1" },
          resumed("t4", "c4"),
          resumed("t5", "c5", false),
        ],
        queued: [],
      })),
    });
    const messagesOf = (id: string) =>
      get()
        .conversations.find((item) => item.id === id)!
        .messages.map((m) => [m.role, m.text, m.status, m.parts]);

    expect(get().running).toEqual({ c1: "t1", c3: "t3", c4: "t4" });
    // The taken-up message starts again from the turn's events; the one no turn runs for is repaired.
    expect(messagesOf("c1")).toEqual([
      ["user", "count", "complete", undefined],
      ["assistant", "", "streaming", undefined],
    ]);
    expect(messagesOf("c2")).toEqual([["assistant", "partial", "error", message("m2", "", "streaming").parts]]);
    // A turn whose end is stored is left as stored.
    expect(messagesOf("c5")).toEqual([["assistant", "done", "complete", message("m5", "", "complete").parts]]);
    // A turn started too late to be stored (here a scheduled run) gets its messages, and its conversation if that
    // was not stored either.
    expect(messagesOf("c3")).toEqual([
      ["user", "prompt of t3", "complete", undefined],
      ["assistant", "", "streaming", undefined],
    ]);
    expect(get().conversations.find((item) => item.id === "c3")!.messages[1]!.scheduleRunId).toBe("t3");
    expect(get().conversations[0]).toMatchObject({ id: "c4", title: "prompt of t4", backend: "claude" });
    expect(messagesOf("c4")).toEqual([
      ["user", "prompt of t4", "complete", undefined],
      ["assistant", "", "streaming", undefined],
    ]);
    expect(get().activeId).toBe("c4");
    expect(api.stopAgentTurn).not.toHaveBeenCalled();
    expect([...follows.keys()]).toEqual(["t1", "t3", "t4"]);

    // Stop works on it, and it ends as any turn.
    await controller.stopActiveTurn();
    expect(api.stopAgentTurn).toHaveBeenLastCalledWith("t4");
    const turn = follows.get("t1")!;
    turn.onEvent({ turnId: "t1", kind: "text", text: "...." });
    turn.onEvent({ turnId: "t1", kind: "end" });
    turn.result.resolve();
    await flush();
    expect(messagesOf("c1")[1]).toEqual(["assistant", "....", "complete", undefined]);
    expect(get().running).toEqual({ c3: "t3", c4: "t4" });
    expect(titles(get().activity)).toEqual(["Finished conversation"]);

    const stopped = follows.get("t3")!;
    stopped.onEvent({ turnId: "t3", kind: "end" });
    stopped.result.reject("Stopped");
    await flush();
    expect(messagesOf("c3")[1]).toEqual(["assistant", "Stopped", "error", undefined]);
    expect(get().running).toEqual({ c4: "t4" });
    // The scheduled run's record is read again once it has ended.
    expect(api.listAutomations).toHaveBeenCalledTimes(2);
  });

  // A taken-up turn whose events are scripted: those so far reach the page as it follows, the rest on `emit`.
  const takenTurn = (turnId: string, conversationId: string, prompt: string, soFar: Omit<AgentEvent, "turnId">[]) => {
    const result = deferred<void>();
    let onEvent: (event: AgentEvent) => void = () => {};
    const turn: ResumedTurn = {
      turnId,
      conversationId,
      backend: "claude",
      automationId: null,
      prompt,
      attachments: [],
      running: true,
      follow: (handler) => {
        onEvent = handler;
        for (const event of soFar) onEvent({ turnId, ...event });
        return result.promise;
      },
    };
    const end = async (text: string) => {
      onEvent({ turnId, kind: "text", text });
      onEvent({ turnId, kind: "end" });
      result.resolve();
      await flush(20);
    };
    return { turn, end };
  };
  const said = (conversation: Conversation | undefined) =>
    conversation!.messages.map((m) => [m.role, m.text, m.status, m.role === "assistant" ? m.turnId : undefined]);

  // Conversation c1 as the page before stored it: its first question, the answer streaming, and `more`.
  const storedC1 = (...more: Conversation["messages"]): Conversation[] => [
    {
      id: "c1",
      title: "c1",
      backend: "claude",
      updatedAt: 1,
      messages: [
        { id: "u1", role: "user", text: "first", status: "complete" },
        { id: "m1", role: "assistant", text: "one", status: "streaming", turnId: "t1" },
        ...more,
      ],
    },
  ];

  it("puts each turn taken up in its own message, brings back one not stored, and runs the queue after the last", async () => {
    const stored = storedC1();
    // t1 ended after the page stored part of it; t2 began after it, its messages not stored yet.
    const first = takenTurn("t1", "c1", "first", [{ kind: "text", text: "one, whole" }]);
    const second = takenTurn("t2", "c1", "second", [{ kind: "text", text: "two" }]);
    const queued = (id: string, conversationId: string) => ({ id, conversationId, prompt: `${id}?`, attachments: [] });
    const ids = ["u-new", "m-new", "u-q1", "m-q1"];
    const { api, get, turns } = await startedController(
      {
        loadDocument: vi.fn(async (key: string, fallback: unknown) =>
          key === "conversations" ? stored : fallback,
        ) as never,
        resumeAgentTurns: vi.fn(async () => ({
          turns: [first.turn, second.turn],
          // One whose turn began (t2), one of a conversation gone.
          queued: [queued("t2", "c1"), queued("q1", "c1"), queued("q2", "gone")],
        })),
      },
      { newId: () => ids.shift() ?? "id" },
    );
    const c1 = () => get().conversations.find((item) => item.id === "c1");
    expect(said(c1())).toEqual([
      ["user", "first", "complete", undefined],
      ["assistant", "one, whole", "streaming", "t1"],
      ["user", "second", "complete", undefined],
      ["assistant", "two", "streaming", "t2"],
    ]);
    expect(get().running).toEqual({ c1: "t2" });
    expect(get().queue.map((message) => message.id)).toEqual(["q1"]);
    expect(api.keepQueuedMessages).toHaveBeenLastCalledWith([queued("q1", "c1")]);

    // The turn before the last ends: the queue waits for the last.
    await first.end("");
    expect(said(c1())[1]).toEqual(["assistant", "one, whole", "complete", "t1"]);
    expect(turns).toHaveLength(0);
    await second.end(" and on");
    expect(said(c1()).slice(3)).toEqual([
      ["assistant", "two and on", "complete", "t2"],
      ["user", "q1?", "complete", undefined],
      ["assistant", "", "streaming", "q1"],
    ]);
    // The queued message's turn takes its id, and the application keeps it queued until that turn begins.
    expect(turns.map((turn) => turn.input.turnId)).toEqual(["q1"]);
    expect(api.keepQueuedMessages).toHaveBeenLastCalledWith([queued("q1", "c1")]);
    expect(get().queue).toEqual([]);
  });

  it.each([
    ["no turn runs", [] as string[]],
    ["the turn before it is taken up", ["t1"]],
  ])(
    "asks a message again once when the page before stored its question but its start never came (%s)",
    async (_name, running) => {
      const stored = storedC1(
        { id: "u2", role: "user", text: "q1?", status: "complete" },
        { id: "m2", role: "assistant", text: "", status: "streaming", turnId: "q1" },
      );
      const first = takenTurn("t1", "c1", "first", [{ kind: "text", text: "one" }]);
      const queued = { id: "q1", conversationId: "c1", prompt: "q1?", attachments: [] };
      const { get, turns } = await startedController(
        {
          loadDocument: vi.fn(async (key: string, fallback: unknown) =>
            key === "conversations" ? stored : fallback,
          ) as never,
          resumeAgentTurns: vi.fn(async () => ({ turns: running.length > 0 ? [first.turn] : [], queued: [queued] })),
        },
        { newId: () => "id" },
      );
      if (running.length > 0) await first.end("");
      await flush(20);
      const messages = said(get().conversations.find((item) => item.id === "c1"));
      expect(messages.slice(2)).toEqual([
        ["user", "q1?", "complete", undefined],
        ["assistant", "", "streaming", "q1"],
      ]);
      expect(turns.map((turn) => [turn.input.turnId, turn.input.prompt])).toEqual([["q1", "q1?"]]);
    },
  );

  it.each([
    ["never stored: it comes back with its question, its answer and its queue", false],
    ["stored, then removed: it stays removed", true],
  ])("takes up a finished turn whose conversation the page does not hold (%s)", async (_name, stored) => {
    const finished: ResumedTurn = {
      turnId: "t9",
      conversationId: "c9",
      backend: "codex",
      automationId: null,
      prompt: "question",
      attachments: [],
      running: false,
      stored,
      follow: async (onEvent) => {
        onEvent({ turnId: "t9", kind: "text", text: "answer" });
        onEvent({ turnId: "t9", kind: "end" });
      },
    };
    const queued = { id: "q9", conversationId: "c9", prompt: "next?", attachments: [] };
    const { api, get, turns } = await startedController({
      resumeAgentTurns: vi.fn(async () => ({ turns: [finished], queued: [queued] })),
    });
    await flush(20);
    const c9 = get().conversations.find((item) => item.id === "c9");
    expect(api.stopAgentTurn).not.toHaveBeenCalled();
    if (stored) {
      expect(c9).toBeUndefined();
      expect(get().queue).toEqual([]);
      expect(turns).toHaveLength(0);
      return;
    }
    expect(get().activeId).toBe("c9");
    expect(c9).toMatchObject({ backend: "codex", title: "question" });
    expect(said(c9)).toEqual([
      ["user", "question", "complete", undefined],
      ["assistant", "answer", "complete", "t9"],
      ["user", "next?", "complete", undefined],
      ["assistant", "", "streaming", "q9"],
    ]);
    // The queued message is asked once, under its own id.
    expect(turns.map((turn) => [turn.input.turnId, turn.input.prompt])).toEqual([["q9", "next?"]]);
  });

  it.each([
    ["at once", "so far and more"],
    ["over several frames", "x".repeat(FRAME_TEXT * 2 + 5)],
  ])("saves the conversations only once a turn taken up holds its events so far again (%s)", async (_name, text) => {
    const stored: Conversation[] = [
      {
        id: "c1",
        title: "c1",
        backend: "claude",
        updatedAt: 1,
        messages: [{ id: "m1", role: "assistant", text: "so far", status: "streaming", turnId: "t1" }],
      },
    ];
    const saved: string[] = [];
    const frames: (() => void)[] = [];
    const { turn } = takenTurn("t1", "c1", "p", [{ kind: "text", text }]);
    await startedController(
      {
        loadDocument: vi.fn(async (key: string, fallback: unknown) =>
          key === "conversations" ? stored : fallback,
        ) as never,
        resumeAgentTurns: vi.fn(async () => ({ turns: [turn], queued: [] })),
      },
      {
        createSaver: (key) =>
          recordingSaver((value) => {
            if (key === "conversations") saved.push((value as Conversation[])[0]!.messages[0]!.text);
          }),
        scheduleFrame: (callback) => {
          frames.push(callback);
          return () => {};
        },
      },
    );
    while (frames.length > 0) {
      frames.shift()!();
      await flush();
    }
    await flush();
    expect(saved.length).toBeGreaterThan(0);
    expect(saved.every((stored) => stored === text)).toBe(true);
  });

  it("puts the messages a quit left queued back in their drafts, with their files, and sends none of them", async () => {
    // q1 was taken out to start and its question stored, but its start never came; q2 carries a file; q3's
    // conversation is gone.
    const stored = storedC1(
      { id: "u2", role: "user", text: "q1?", status: "complete" },
      { id: "m2", role: "assistant", text: "", status: "streaming", turnId: "q1" },
    );
    const file = { name: "a.txt", mediaType: "text/plain", path: "/s/a.txt", size: 1 };
    const unsent = [
      { id: "q1", conversationId: "c1", prompt: "q1?", attachments: [] },
      { id: "q2", conversationId: "c1", prompt: "q2?", attachments: [file] },
      { id: "q3", conversationId: "gone", prompt: "q3?", attachments: [] },
    ];
    const { api, get, turns } = await startedController({
      loadDocument: vi.fn(async (key: string, fallback: unknown) =>
        key === "conversations" ? stored : key === "chat-drafts" ? { c1: "mine" } : fallback,
      ) as never,
      resumeAgentTurns: vi.fn(async () => ({ turns: [], queued: [], unsent })),
    });
    await flush(20);
    expect(get().drafts).toEqual({ c1: "mine\n\nq1?\n\nq2?" });
    expect(said(get().conversations.find((item) => item.id === "c1"))).toEqual([
      ["user", "first", "complete", undefined],
      ["assistant", "one", "error", "t1"],
    ]);
    expect(get().queue).toEqual([]);
    expect(turns).toHaveLength(0);
    expect(api.keepQueuedMessages).toHaveBeenLastCalledWith([]);
    expect(get().composerFiles).toEqual({
      c1: [{ name: "a.txt", mediaType: "text/plain", dataUrl: `data:text/plain;base64,${btoa("/s/a.txt")}` }],
    });
    expect(api.deleteChatAttachments).toHaveBeenCalledWith(["/s/a.txt"]);
  });

  it("takes up an answer a quit left and repairs the turn beside it that the quit ended", async () => {
    const stored = storedC1(
      { id: "u2", role: "user", text: "second", status: "complete" },
      { id: "m2", role: "assistant", text: "tw", status: "streaming", turnId: "t2" },
    );
    const first = takenTurn("t1", "c1", "first", [{ kind: "text", text: "one, whole" }]);
    const { get } = await startedController({
      loadDocument: vi.fn(async (key: string, fallback: unknown) =>
        key === "conversations" ? stored : fallback,
      ) as never,
      resumeAgentTurns: vi.fn(async () => ({ turns: [{ ...first.turn, running: false }], queued: [] })),
    });
    await first.end("");
    expect(said(get().conversations.find((item) => item.id === "c1"))).toEqual([
      ["user", "first", "complete", undefined],
      ["assistant", "one, whole", "complete", "t1"],
      ["user", "second", "complete", undefined],
      ["assistant", "tw", "error", "t2"],
    ]);
    expect(get().running).toEqual({});
  });

  it("answers a quit only once the application holds the queue as it stands", async () => {
    const quits: (() => Promise<unknown>)[] = [];
    const kept = deferred<void>();
    const { controller, api } = await startedController({
      onQuit: vi.fn(async (write: () => Promise<unknown>) => {
        quits.push(write);
        return () => {};
      }),
    });
    await controller.sendMessage("running");
    api.keepQueuedMessages.mockImplementation(() => kept.promise);
    await controller.sendMessage("queued behind it");
    let quitDone = false;
    void quits[0]!().then(() => (quitDone = true));
    await flush(20);
    expect(quitDone).toBe(false);
    kept.resolve();
    await flush(20);
    expect(quitDone).toBe(true);
  });

  it.each([
    ["queued", "queue" as const, ["a", "b"]],
    ["sent in place of the running turn", "interrupt" as const, ["b", "a"]],
  ])("hands the application the queue as it changes (%s)", async (_name, mode, prompts) => {
    let count = 0;
    const { controller, api, get, turns } = await startedController({}, { newId: () => `id${count++}` });
    await controller.sendMessage("running");
    await controller.sendMessage("a");
    await controller.sendMessage("b", [], mode);
    expect(get().queue.map((message) => message.prompt)).toEqual(prompts);
    const order = get().queue.map((message) => message.id);
    const kept = () => (api.keepQueuedMessages.mock.lastCall![0] as { id: string }[]).map((message) => message.id);
    expect(kept()).toEqual(order);
    // Taken out to start, a message stays in what the application keeps until its turn has ended.
    turns[0]!.emit({ kind: "end" });
    turns[0]!.result.resolve();
    await flush(20);
    expect(turns[1]!.input.turnId).toBe(order[0]);
    expect(kept()).toEqual(order);
    await controller.removeQueuedMessage(order[1]!);
    expect(kept()).toEqual([order[0]]);
  });

  it("keeps the saver of a document that failed to load off, records the failure and stops the turns it cannot show", async () => {
    const updates: string[] = [];
    const logError = vi.fn();
    const running = { conversationId: "c1", backend: "claude", automationId: null, prompt: "", attachments: [] };
    const { controller, api, get } = await startedController(
      {
        loadDocument: vi.fn(async (key: string, fallback: unknown) =>
          key === "conversations" ? Promise.reject("unreadable") : fallback,
        ) as never,
        resumeAgentTurns: vi.fn(async () => ({
          turns: [
            { turnId: "t1", ...running, running: true, follow: vi.fn() },
            { turnId: "t2", ...running, running: false, follow: vi.fn() },
          ],
          queued: [],
        })) as never,
      },
      {
        createSaver: (key) => recordingSaver(() => void updates.push(key)),
        logError,
      },
    );
    expect(logError).toHaveBeenCalledWith("Could not load native app state");
    expect(get().activity[0]).toMatchObject({ kind: "error", title: "Saved data unavailable" });
    expect(updates).not.toContain("conversations");
    expect(updates).toContain("activity");
    expect(api.stopAgentTurn.mock.calls).toEqual([["t1"]]);
    await controller.sendMessage("hello");
    expect(updates).not.toContain("conversations");
  });

  it("starts a document the application kept aside anew and saves it, and says where the file is", async () => {
    const updates: string[] = [];
    const keptAs = "/home/u/.brisal-desktop/state/conversations.unreadable-20261217T051000Z.json";
    const running = { conversationId: "c1", backend: "claude", automationId: null, prompt: "p", attachments: [] };
    const { controller, api, get } = await startedController(
      {
        loadDocument: vi.fn(async (key: string, fallback: unknown) =>
          key === "conversations" || key === "chat-notifications"
            ? Promise.reject(`parse persisted ${key} state: unexpected end; the unreadable file is kept as ${keptAs}`)
            : fallback,
        ) as never,
        resumeAgentTurns: vi.fn(async () => ({
          turns: [{ turnId: "t1", ...running, running: true, follow: vi.fn() }],
          queued: [],
        })) as never,
      },
      {
        createSaver: (key) => recordingSaver(() => void updates.push(key)),
      },
    );
    expect(updates).toEqual(expect.arrayContaining(["conversations", "chat-notifications"]));
    expect(get().unreadableDocuments).toEqual({ conversations: { keptAs }, "chat-notifications": { keptAs } });
    expect(get().activity.map((record) => record.detail)).toEqual(
      expect.arrayContaining([
        `Conversations couldn’t be read; the file is kept as ${keptAs}, and changes are saved from now on`,
      ]),
    );
    // The running turn is taken up into a conversation of its own rather than stopped.
    expect(api.stopAgentTurn).not.toHaveBeenCalled();
    expect(get().conversations.some((conversation) => conversation.id === "c1")).toBe(true);
    controller.setChatNotifications(true);
    expect(get().chatNotifications).toBe(true);
  });

  it("keeps the notification switch as stored while its document can be neither read nor saved", async () => {
    const { controller, get } = await startedController({
      loadDocument: vi.fn(async (key: string, fallback: unknown) =>
        key === "chat-notifications" ? Promise.reject("read persisted chat-notifications state: I/O error") : fallback,
      ) as never,
    });
    expect(get().unreadableDocuments).toEqual({
      "chat-notifications": { error: "read persisted chat-notifications state: I/O error" },
    });
    expect(get().activity[0]!.detail).toBe(
      "The notification setting couldn’t be read; changes aren’t saved, so that the stored file is not replaced",
    );
    controller.setChatNotifications(true);
    expect(get().chatNotifications).toBe(false);
  });

  it.each([
    ["read at start-up", false],
    ["unreadable at start-up", true],
  ])("removing a schedule writes the conversations only when they were %s", async (_name, unreadable) => {
    const calls: string[] = [];
    const { controller, get } = await startedController(
      {
        loadDocument: vi.fn(async (key: string, fallback: unknown) =>
          unreadable && key === "conversations" ? Promise.reject("unreadable") : fallback,
        ) as never,
        saveDocument: vi.fn(async (key: string) => void calls.push(`save ${key}`)) as never,
        deleteAutomation: vi.fn(async () => void calls.push("delete")) as never,
      },
      { createSaver: undefined }, // the real savers
    );
    await new Promise((resolve) => setTimeout(resolve, 0)); // the savers' first writes
    calls.length = 0;
    controller.store.setState({ conversations: [{ ...get().conversations[0]!, automationId: "a1" }] });
    await controller.removeSchedule("a1");
    expect(calls).toEqual(unreadable ? ["delete"] : ["save conversations", "delete"]);
    controller.dispose();
  });

  it("saves a cleared draft at once, other draft changes at the savers' pace", async () => {
    const saved: unknown[] = [];
    const { controller, get } = await startedController(
      {
        saveDocument: vi.fn(async (key: string, value: unknown) => {
          if (key === "chat-drafts") saved.push(value);
        }) as never,
      },
      { createSaver: undefined }, // the real savers
    );
    await new Promise((resolve) => setTimeout(resolve, 0)); // the savers' first writes
    saved.length = 0;
    const id = get().activeId;
    controller.setDraft(id, "buy 10 USDC");
    controller.setDraft(id, (text) => `${text} now`);
    expect(saved).toEqual([]);
    controller.setDraft(id, "");
    expect(saved).toEqual([{}]);
    controller.dispose();
  });

  it.each([
    ["a new conversation", "conversations", (c: Controller) => c.createConversation()],
    ["a message sent", "conversations", (c: Controller) => void c.sendMessage("hello")],
    [
      "a rename",
      "conversations",
      (c: Controller) => {
        c.beginRename(c.store.getState().activeId, null);
        c.setRenameText("Taxes");
        c.saveRename();
      },
    ],
    [
      "a removal",
      "conversations",
      (c: Controller) => {
        c.createConversation();
        c.askRemoveConversation(c.store.getState().activeId, null);
        return c.confirmRemoveConversation();
      },
    ],
    ["a setting", "chat-notifications", (c: Controller) => c.setChatNotifications(true)],
    ["a history hidden", "hidden-sessions", (c: Controller) => c.store.setState({ hiddenSessions: ["claude:s1"] })],
  ])("saves a change made by hand at once: %s", async (_name, key, change) => {
    const saved: string[] = [];
    const { controller } = await startedController(
      { saveDocument: vi.fn(async (saving: string) => void saved.push(saving)) as never },
      { createSaver: undefined }, // the real savers
    );
    await new Promise((resolve) => setTimeout(resolve, 0)); // the savers' first writes
    saved.length = 0;
    await change(controller);
    expect(saved).toContain(key);
    controller.dispose();
  });

  it("saves streamed text and a turn's end at the savers' pace", async () => {
    const saved: string[] = [];
    const { controller, turns } = await startedController(
      { saveDocument: vi.fn(async (key: string) => void saved.push(key)) as never },
      {
        createSaver: undefined,
        scheduleFrame: (callback) => {
          callback();
          return () => {};
        },
      },
    );
    await controller.sendMessage("hello");
    await new Promise((resolve) => setTimeout(resolve, 0));
    saved.length = 0;
    turns[0]!.emit({ kind: "text", text: "Hel" });
    turns[0]!.emit({ kind: "text", text: "lo" });
    turns[0]!.emit({ kind: "end" });
    expect(saved).not.toContain("conversations");
    controller.dispose();
  });

  it("writes at quit what the savers have not written and settles once it is written; nothing before the load", async () => {
    const quits: (() => Promise<unknown>)[] = [];
    const writes: { key: string; value: unknown; done: Deferred<void> }[] = [];
    const onQuit = vi.fn(async (write: () => Promise<unknown>) => {
      quits.push(write);
      return () => {};
    });
    const saveDocument = vi.fn((key: string, value: unknown) => {
      const done = deferred<void>();
      writes.push({ key, value, done });
      return done.promise;
    });
    // Before the documents are loaded the savers are off: a quit writes nothing.
    const loading = deferred<unknown>();
    const early = testController(
      { onQuit, saveDocument: saveDocument as never, loadDocument: vi.fn(() => loading.promise) as never },
      { createSaver: undefined },
    );
    void early.controller.start();
    await flush();
    await quits[0]!();
    expect(writes).toEqual([]);
    early.controller.dispose();

    const { controller, get } = await startedController(
      { onQuit, saveDocument: saveDocument as never },
      { createSaver: undefined },
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    for (const write of writes.splice(0)) write.done.resolve();
    controller.setDraft(get().activeId, "buy 10 USDC");
    let quitDone = false;
    void quits[1]!().then(() => (quitDone = true));
    expect(writes.map(({ key, value }) => [key, value])).toEqual([
      ["chat-drafts", { [get().activeId]: "buy 10 USDC" }],
    ]);
    await flush();
    expect(quitDone).toBe(false);
    writes[0]!.done.resolve();
    await flush();
    expect(quitDone).toBe(true);
    controller.dispose();
  });

  it("pauses the repeated probe while booting, onboarding or signing in", async () => {
    const schedule = vi.fn();
    const remove = vi.fn();
    const { api } = testApi();
    const controller = createController({
      api,
      inApp: true,
      scheduleProbes: () => (schedule(), remove),
      createSaver: () => ({ update: () => {}, flush: async () => {}, flushPending: async () => {}, dispose: () => {} }),
    });
    const starting = controller.start();
    expect(schedule).not.toHaveBeenCalled();
    await starting;
    expect(schedule).toHaveBeenCalledTimes(1);
    controller.openSignIn("claude");
    expect(remove).toHaveBeenCalledTimes(1);
    controller.store.setState({ signInBackend: null });
    expect(schedule).toHaveBeenCalledTimes(2);
  });
});

describe("runtime list", () => {
  it("moves conversations that have not begun to a signed-in agent", async () => {
    const { controller, get } = await startedController();
    const used: Conversation = {
      id: "used",
      title: "Used",
      backend: "codex",
      messages: [{ id: "m", role: "user", text: "hi", status: "complete" }],
      updatedAt: 0,
    };
    controller.store.setState({ conversations: [{ ...get().conversations[0]!, backend: "codex" }, used] });
    await controller.probe.refresh();
    expect(get().conversations.map((c) => c.backend)).toEqual(["claude", "codex"]);
  });
});
