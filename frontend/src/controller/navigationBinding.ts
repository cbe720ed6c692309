// Binds the conversation-list operations, the keyboard shortcuts and the menu events to the controller.
import { createConversationActions } from "../navigation/conversationList";
import { installMenuEvents, installShortcuts } from "../navigation/input";
import type { NavigationCommand } from "../navigation/menuEvents";
import type { ControllerContext, NavigationActions } from "../store/extensions";
import type { ViewId } from "../store/state";

export function navigationActions(context: ControllerContext): NavigationActions {
  const { store, api } = context;
  const actions = createConversationActions(store, {
    recordActivity: context.recordActivity,
    deleteAutomation: api.deleteAutomation,
    loadAutomations: async () => void (await context.automations().loadAutomations()),
    deleteChatAttachments: api.deleteChatAttachments,
    loadNativeSession: api.loadNativeSession,
    startTurn: (conversationId, prompt) => void context.startTurn(conversationId, prompt, []),
    now: context.now,
  });

  const run = (command: NavigationCommand) => {
    switch (command.kind) {
      case "view":
        store.setState({ view: command.view as ViewId });
        break;
      case "new-conversation":
        actions.createConversation(command.backend);
        break;
      case "palette": {
        const open = store.getState().paletteOpen;
        store.setState({ paletteOpen: command.mode === "open" ? true : command.mode === "close" ? false : !open });
        break;
      }
      case "navigate":
        actions.navigate(command.step);
        break;
    }
  };

  return {
    ...actions,
    install() {
      const removeMenu = installMenuEvents(run);
      const removeKeys = installShortcuts(run, {
        context: () => ({ inApplication: context.inApp, paletteOpen: store.getState().paletteOpen }),
        paused: () => {
          const state = store.getState();
          return state.booting || !state.documentsLoaded || state.onboarding;
        },
      });
      return () => {
        removeMenu();
        removeKeys();
      };
    },
  };
}
