// The least the conversation list and the automations need until their own operations are installed.
import { newConversation } from "../client/agents";
import { preferredBackend } from "../shell/runtimes";
import type { AutomationActions, ControllerContext, NavigationActions } from "./extensions";
import { activeConversation } from "./state";
import { updateConversation } from "./updates";

export function fallbackNavigation({ store, startTurn, recordActivity }: ControllerContext): NavigationActions {
  const { getState: get, setState: set } = store;
  const createConversation: NavigationActions["createConversation"] = (backend) => {
    const state = get();
    const conversation = newConversation(
      preferredBackend(state.runtimes, backend ?? activeConversation(state)?.backend ?? "claude"),
    );
    set({ conversations: [conversation, ...state.conversations], activeId: conversation.id, view: "chat" });
  };
  return {
    createConversation,
    openConversation(id) {
      set({
        conversations: updateConversation(get().conversations, id, (item) => ({ ...item, unread: false })),
        activeId: id,
        view: "chat",
      });
    },
    beginRename: () => {},
    saveRename: () => {},
    cancelRename: () => {},
    askRemoveConversation: () => {},
    confirmRemoveConversation: async () => {},
    closeRemoveConversation: () => {},
    openNativeSession: async () => {},
    startWithPrompt(prompt, title, detail, conversationTitle) {
      const state = get();
      const conversation = {
        ...newConversation(preferredBackend(state.runtimes, activeConversation(state)?.backend ?? "claude")),
        ...(conversationTitle ? { title: conversationTitle } : {}),
      };
      set({ conversations: [conversation, ...state.conversations], activeId: conversation.id, view: "chat" });
      recordActivity("agent", title, detail);
      setTimeout(() => void startTurn(conversation.id, prompt, []), 0);
    },
    navigate: () => {},
  };
}

export function fallbackAutomations({ api, store }: ControllerContext): AutomationActions {
  return {
    async loadAutomations() {
      const automations = await api.listAutomations();
      store.setState({ automations, automationsLoaded: true, automationsError: "" });
      return automations;
    },
    openSchedule: () => false,
    saveSchedule: async () => {},
    removeSchedule: async () => {},
    manageSchedule: async () => ({ label: "Unavailable", error: true }),
    closeSchedule: () => store.setState({ scheduleEditor: null }),
  };
}
