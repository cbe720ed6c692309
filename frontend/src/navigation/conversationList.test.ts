import { describe, expect, it, vi } from "vitest";
import type { Automation, ConversationMessage } from "../client/records";
import {
  createConversationActions,
  REMOVAL_FAILED_TEXT,
  renamedTitle,
  type ConversationListBackend,
  type ConversationListState,
} from "./conversationList";
import { conversation, listState, testStore } from "./testStore";

function fakeBackend(overrides: Partial<ConversationListBackend> = {}) {
  const log: string[] = [];
  const backend: ConversationListBackend = {
    recordActivity: (kind, title, detail) => log.push(`record ${kind} ${title} · ${detail}`),
    deleteAutomation: async (id) => void log.push(`deleteAutomation ${id}`),
    loadAutomations: async () => void log.push("loadAutomations"),
    deleteChatAttachments: async (paths) => void log.push(`deleteChatAttachments ${paths.length}`),
    loadNativeSession: async () => [{ role: "user", text: "hi", parts: [] }],
    startTurn: (id, prompt) => log.push(`startTurn ${id} ${prompt}`),
    later: (task) => task(),
    now: () => 42,
    ...overrides,
  };
  return { backend, log };
}

function setup(state: ConversationListState, overrides: Partial<ConversationListBackend> = {}) {
  const store = testStore(state);
  const { backend, log } = fakeBackend(overrides);
  return { store, log, actions: createConversationActions(store, backend) };
}

const withFiles = (count: number): ConversationMessage[] => [
  {
    id: "m",
    role: "user",
    text: "",
    status: "complete",
    attachments: Array.from({ length: count }, (_, i) => ({
      name: `f${i}`,
      mediaType: "text/plain",
      path: `/p/${i}`,
      size: 1,
    })),
  },
];

const automation = (id: string, conversationId: string) => ({ id, conversationId }) as Automation;

describe("rename", () => {
  it.each([
    ["  Plans  ", "Plans"],
    ["   ", undefined],
    ["x".repeat(100), "x".repeat(80)],
    // An emoji whose pair straddles unit 80 is left out whole.
    ["x".repeat(79) + "😀tail", "x".repeat(79)],
    ["x".repeat(78) + "😀tail", "x".repeat(78) + "😀"],
  ])("%j saves as %j", (text, title) => {
    expect(renamedTitle(text)).toBe(title);
  });

  it("saves the trimmed title, or stays open on blanks", () => {
    const { store, log, actions } = setup(listState([conversation("a")]));
    actions.beginRename("missing", null);
    expect(store.getState().renameTarget).toBeNull();
    actions.beginRename("a", null);
    expect(store.getState().renameText).toBe("Chat a");
    actions.setRenameText("  ");
    actions.saveRename();
    expect(store.getState().renameTarget).toBe("a");
    expect(log).toEqual([]);
    actions.setRenameText(" Trip ");
    actions.saveRename();
    expect(store.getState().conversations[0]).toMatchObject({ title: "Trip", updatedAt: 42 });
    expect(store.getState().renameTarget).toBeNull();
    expect(log).toEqual(["record agent Renamed conversation · Conversation updated"]);
  });
});

describe("removal", () => {
  const blocked: [string, Partial<ConversationListState>][] = [
    ["a running turn", { running: { a: "turn" } }],
    ["a queued message", { queue: [{ id: "q", conversationId: "a", prompt: "p", attachments: [] }] }],
  ];
  it.each(blocked)("does nothing while the conversation has %s", async (_, extra) => {
    const { store, log, actions } = setup(listState([conversation("a"), conversation("b")], extra));
    actions.askRemoveConversation("a", null);
    await actions.confirmRemoveConversation();
    expect(store.getState().conversations.map((c) => c.id)).toEqual(["a", "b"]);
    expect(store.getState().removalTarget).toBe("a");
    expect(log).toEqual([]);
  });

  it("deletes the automation, reloads, then deletes the staged files in batches of at most 500", async () => {
    const state = listState([conversation("a", { messages: withFiles(1201), sessionId: "s1" }), conversation("b")], {
      automations: [automation("auto", "a")],
      drafts: { a: "draft", b: "keep" },
      composerFiles: { a: [], b: [] },
    });
    const { store, log, actions } = setup(state);
    actions.askRemoveConversation("a", null);
    await actions.confirmRemoveConversation();
    expect(log).toEqual([
      "deleteAutomation auto",
      "loadAutomations",
      "deleteChatAttachments 500",
      "deleteChatAttachments 500",
      "deleteChatAttachments 201",
      "record agent Removed conversation · Claude conversation",
    ]);
    const after = store.getState();
    expect(after.conversations.map((c) => c.id)).toEqual(["b"]);
    expect(after.activeId).toBe("b");
    expect(after.hiddenSessions).toEqual(["claude:s1"]);
    expect(after.drafts).toEqual({ b: "keep" });
    expect(Object.keys(after.composerFiles)).toEqual(["b"]);
    expect(after.removalTarget).toBeNull();
  });

  const failing: [string, Partial<ConversationListBackend>][] = [
    ["deleting the automation", { deleteAutomation: async () => Promise.reject("no") }],
    ["reloading the automations", { loadAutomations: async () => Promise.reject("no") }],
    ["deleting the files", { deleteChatAttachments: async () => Promise.reject("no") }],
  ];
  it.each(failing)("keeps the conversation when %s fails", async (_, overrides) => {
    const state = listState([conversation("a", { messages: withFiles(2) })], {
      automations: [automation("auto", "a")],
      drafts: { a: "draft" },
    });
    const { store, log, actions } = setup(state, overrides);
    actions.askRemoveConversation("a", null);
    await actions.confirmRemoveConversation();
    expect(store.getState().conversations.map((c) => c.id)).toEqual(["a"]);
    expect(store.getState().removalError).toBe(REMOVAL_FAILED_TEXT);
    expect(store.getState().drafts).toEqual({ a: "draft" });
    expect(log.at(-1)).toBe("record error Conversation removal failed · Attachment cleanup was unavailable");
  });

  it("replaces the only conversation with a new one of its backend; the session key is not added twice", async () => {
    const state = listState([conversation("a", { backend: "codex", sessionId: "s" })], { hiddenSessions: ["codex:s"] });
    const { store, actions } = setup(state);
    actions.askRemoveConversation("a", null);
    await actions.confirmRemoveConversation();
    const [only] = store.getState().conversations;
    expect(only).toMatchObject({ backend: "codex", title: "New conversation" });
    expect(store.getState().activeId).toBe(only!.id);
    expect(store.getState().hiddenSessions).toEqual(["codex:s"]);
  });

  it("runs one removal at a time", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const deleteAutomation = vi.fn(() => gate);
    const { actions, store } = setup(
      listState([conversation("a"), conversation("b")], { automations: [automation("x", "a")] }),
      {
        deleteAutomation,
      },
    );
    actions.askRemoveConversation("a", null);
    const first = actions.confirmRemoveConversation();
    await actions.confirmRemoveConversation();
    release();
    await first;
    expect(deleteAutomation).toHaveBeenCalledTimes(1);
    expect(store.getState().conversations.map((c) => c.id)).toEqual(["b"]);
  });
});

describe("stored histories and prompts", () => {
  const summary = { id: "s", title: "Old chat", backend: "codex" as const, updatedAt: 7, messageCount: 2 };

  it("switches to a conversation that already carries the history, without loading", async () => {
    const loadNativeSession = vi.fn();
    const { store, actions } = setup(
      listState([conversation("a"), conversation("b", { backend: "codex", sessionId: "s", unread: true })]),
      {
        loadNativeSession,
      },
    );
    await actions.openNativeSession(summary);
    expect(loadNativeSession).not.toHaveBeenCalled();
    expect(store.getState().activeId).toBe("b");
    expect(store.getState().conversations[1]!.unread).toBe(false);
  });

  it("loads a history into a new first conversation and unhides it", async () => {
    const { store, log, actions } = setup(
      listState([conversation("a")], { hiddenSessions: ["codex:s", "claude:t"], view: "skills" }),
    );
    await actions.openNativeSession(summary);
    const [first] = store.getState().conversations;
    expect(first).toMatchObject({ title: "Old chat", backend: "codex", sessionId: "s", updatedAt: 7 });
    expect(first!.effort).toBeUndefined();
    expect(first!.messages[0]).toMatchObject({ role: "user", text: "hi", status: "complete", parts: [] });
    expect(store.getState()).toMatchObject({ activeId: first!.id, view: "chat", hiddenSessions: ["claude:t"] });
    expect(log).toEqual(["record agent Opened conversation · ChatGPT history"]);
  });

  it("reads a stored message without parts as one with none", async () => {
    const { store, actions } = setup(listState([conversation("a")]), {
      loadNativeSession: async () => [{ role: "assistant", text: "done" }],
    });
    await actions.openNativeSession(summary);
    expect(store.getState().conversations[0]!.messages[0]!.parts).toEqual([]);
  });

  it("records a failed load and changes nothing else", async () => {
    const { store, log, actions } = setup(listState([conversation("a")]), {
      loadNativeSession: async () => Promise.reject("x"),
    });
    const before = store.getState();
    await actions.openNativeSession(summary);
    expect(store.getState()).toBe(before);
    expect(log).toEqual(["record error Could not open conversation · Provider history was unavailable"]);
  });

  it("starts a titled conversation with the prompt on the next turn", () => {
    const { store, log, actions } = setup(listState([conversation("a", { backend: "codex" })], { view: "skills" }));
    actions.startWithPrompt("Read the skill", "Started skill in chat", "writer", "writer");
    const [first] = store.getState().conversations;
    expect(first).toMatchObject({ title: "writer", backend: "codex" });
    expect(store.getState().view).toBe("chat");
    expect(log).toEqual(["record agent Started skill in chat · writer", `startTurn ${first!.id} Read the skill`]);
  });
});
