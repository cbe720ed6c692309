import { describe, expect, it } from "vitest";
import { createConversationActions } from "./conversationList";
import { HISTORY_LIMIT, recordChange, startHistory } from "./history";
import type { ViewId } from "../store/state";
import { conversation, listState, testStore } from "./testStore";

const noBackend = {
  recordActivity() {},
  deleteAutomation: async () => {},
  loadAutomations: async () => {},
  deleteChatAttachments: async () => {},
  loadNativeSession: async () => [],
  startTurn() {},
};

function setup() {
  const store = testStore(listState([conversation("a"), conversation("b"), conversation("c")]));
  const actions = createConversationActions(store, noBackend);
  const setView = (view: ViewId) => store.setState({ view });
  const where = () => ({ view: store.getState().view, activeId: store.getState().activeId });
  return { store, actions, setView, where };
}

describe("navigation history", () => {
  it("keeps the last 100 entries after 101 recorded changes", () => {
    let fields = startHistory("0");
    for (let i = 1; i <= 101; i++)
      fields = recordChange(fields, { view: "chat", activeId: `${i - 1}` }, { view: "chat", activeId: `${i}` })!;
    expect(fields.history).toHaveLength(HISTORY_LIMIT);
    expect(fields.history[0]).toEqual({ view: "chat", activeId: "2" });
    expect(fields.historyIndex).toBe(HISTORY_LIMIT - 1);
  });

  it("steps back and forward without recording the step, and drops the forward entries on a new change", () => {
    const { store, actions, setView, where } = setup();
    actions.openConversation("b");
    setView("skills");
    expect(store.getState().history).toHaveLength(3);
    actions.navigate(-1);
    expect(where()).toEqual({ view: "chat", activeId: "b" });
    actions.navigate(-1);
    expect(where()).toEqual({ view: "chat", activeId: "a" });
    actions.navigate(-1); // no entry there
    expect(where()).toEqual({ view: "chat", activeId: "a" });
    expect(store.getState().history).toHaveLength(3);
    actions.navigate(1);
    setView("activity");
    expect(store.getState().history.map((e) => e.view + ":" + e.activeId)).toEqual(["chat:a", "chat:b", "activity:b"]);
  });

  it("records the next real change after a step that changed nothing", () => {
    const { store, actions, setView, where } = setup();
    setView("skills");
    setView("chat"); // entries: chat:a, skills:a, chat:a
    actions.navigate(-2); // to chat:a again: nothing visible changes
    expect(where()).toEqual({ view: "chat", activeId: "a" });
    expect(store.getState().historyIndex).toBe(0);
    actions.openConversation("c");
    expect(store.getState().history.map((e) => e.view + ":" + e.activeId)).toEqual(["chat:a", "chat:c"]);
    expect(store.getState().historyIndex).toBe(1);
  });

  it("stepping to a removed conversation shows the first one and marks it read", () => {
    const { store, actions, where } = setup();
    actions.openConversation("c");
    actions.openConversation("b");
    store.setState({
      conversations: store
        .getState()
        .conversations.filter((item) => item.id !== "c")
        .map((item) => ({ ...item, unread: true })),
    });
    actions.navigate(-1);
    expect(where()).toEqual({ view: "chat", activeId: "a" });
    expect(store.getState().conversations[0]!.unread).toBe(false);
  });
});
