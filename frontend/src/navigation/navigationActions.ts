// The controller's conversation-list and navigation operations, plugged in through its navigation factory.
import type { ControllerContext, NavigationActions, NavigationFactory } from "../controller/extensions";
import type { AppState, ViewId } from "../controller/state";
import { createConversationActions, trackHistory } from "./conversationList";
import { installMenuEvents, installShortcuts, type RunCommand } from "./input";
import type { NavigationCommand } from "./menuEvents";

export interface NavigationInputs {
  installMenuEvents: typeof installMenuEvents;
  installShortcuts: typeof installShortcuts;
}

export function createNavigation(context: ControllerContext, inputs: Partial<NavigationInputs> = {}): NavigationActions {
  const { store, api } = context;
  const actions = createConversationActions(store, {
    recordActivity: context.recordActivity,
    deleteAutomation: (id) => api.deleteAutomation(id),
    loadAutomations: async () => void (await context.automations().loadAutomations()),
    deleteChatAttachments: (paths) => api.deleteChatAttachments(paths),
    loadNativeSession: (backend, id) => api.loadNativeSession(backend, id),
    startTurn: (id, prompt) => void context.startTurn(id, prompt, []),
    now: context.now,
  });

  const run: RunCommand = (command: NavigationCommand) => {
    switch (command.kind) {
      case "view":
        store.setState({ view: command.view as ViewId });
        break;
      case "new-conversation":
        actions.createConversation(command.backend);
        break;
      case "palette":
        store.setState({
          paletteOpen: command.mode === "toggle" ? !store.getState().paletteOpen : command.mode === "open",
        });
        break;
      case "navigate":
        actions.navigate(command.step);
        break;
    }
  };

  return {
    ...actions,
    navigate: (step) => actions.navigate(step),
    install() {
      const unsubscribe = store.subscribe((state: AppState, previous: AppState) => {
        const recorded = trackHistory(state, previous);
        if (recorded) store.setState(recorded);
      });
      const endMenu = (inputs.installMenuEvents ?? installMenuEvents)(run);
      const endKeys = (inputs.installShortcuts ?? installShortcuts)(run, {
        context: () => ({ inApplication: context.inApp, paletteOpen: store.getState().paletteOpen }),
        paused: () => store.getState().booting || store.getState().onboarding,
      });
      return () => {
        unsubscribe();
        endMenu();
        endKeys();
      };
    },
  };
}

export const conversationNavigation: NavigationFactory = (context) => createNavigation(context);
