// A minimal store over ConversationListState for tests: every change goes through trackHistory, as in the
// controller.
import { newConversation } from "../client/agents";
import type { Conversation } from "../client/records";
import { trackHistory, type ConversationListState } from "./conversationList";
import { startHistory } from "./history";

export function listState(
  conversations: Conversation[],
  extra: Partial<ConversationListState> = {},
): ConversationListState {
  const list = conversations.length ? conversations : [newConversation("claude")];
  return {
    view: "chat",
    conversations: list,
    activeId: list[0]!.id,
    drafts: {},
    composerFiles: {},
    hiddenSessions: [],
    renameTarget: null,
    renameText: "",
    removalTarget: null,
    removalError: "",
    paletteOpen: false,
    running: {},
    queue: [],
    automations: [],
    runtimes: [],
    renameFocus: null,
    removalFocus: null,
    ...startHistory(list[0]!.id),
    ...extra,
  };
}

export function testStore(initial: ConversationListState) {
  let state = initial;
  return {
    getState: () => state,
    setState(update: Partial<ConversationListState>) {
      const previous = state;
      const next = { ...state, ...update };
      state = { ...next, ...trackHistory(next, previous) };
    },
  };
}

export function conversation(id: string, extra: Partial<Conversation> = {}): Conversation {
  return { id, title: `Chat ${id}`, backend: "claude", messages: [], updatedAt: 1, ...extra };
}
