// The keyboard listener and the menu-bar subscriptions that drive navigation; both live as long as the
// controller and are ended by the operation they return.
import { listen as bridgeListen, type Unlisten } from "../bridge/transport";
import { MENU_EVENTS, menuCommand, type NavigationCommand } from "./menuEvents";
import { shortcutCommand, type ShortcutContext } from "./shortcuts";

export type RunCommand = (command: NavigationCommand) => void;

/** Subscribes to the five menu events; they act also while booting and during the onboarding. */
export function installMenuEvents(run: RunCommand, listen = bridgeListen): () => void {
  let ended = false;
  const unlistens: Unlisten[] = [];
  for (const event of MENU_EVENTS) {
    void listen(event, (payload) => {
      const command = menuCommand(event, payload);
      if (command && !ended) run(command);
    })
      .then((unlisten) => (ended ? unlisten() : unlistens.push(unlisten)))
      .catch(() => {});
  }
  return () => {
    ended = true;
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}

export interface ShortcutOptions {
  context(): ShortcutContext;
  /** The listener does nothing while this holds (booting, onboarding). */
  paused(): boolean;
}

export function installShortcuts(
  run: RunCommand,
  options: ShortcutOptions,
  target: Pick<Window, "addEventListener" | "removeEventListener"> = window,
): () => void {
  const onKeyDown = (event: Event) => {
    if (options.paused()) return;
    const key = event as KeyboardEvent;
    const command = shortcutCommand(key, options.context());
    if (!command) return;
    if (key.key !== "Escape") key.preventDefault();
    run(command);
  };
  target.addEventListener("keydown", onKeyDown);
  return () => target.removeEventListener("keydown", onKeyDown);
}
