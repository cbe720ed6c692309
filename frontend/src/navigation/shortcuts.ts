// The page's keyboard shortcuts. "Mod" is Command or Control. Inside the application Mod with k, n, ",", "[" or
// "]" is left to the native menu, whose accelerators send the menu events instead. The agent shortcuts use
// Control on Linux (the desktop takes Super with a digit), Command on a Mac.
import { agentForShortcut } from "../client/agents";
import { keyPlatform } from "../client/platform";
import type { NavigationCommand } from "./menuEvents";

export interface ShortcutKey {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

export interface ShortcutContext {
  /** The page runs inside the application, where the native menu owns its accelerators. */
  inApplication: boolean;
  paletteOpen: boolean;
  /** The modifier of the agent shortcuts; by default the platform's: "ctrl" on Linux, "meta" on a Mac. */
  agentModifier?: "ctrl" | "meta";
}

export const MENU_OWNED_KEYS = ["k", "n", ",", "[", "]"] as const;

/** The command a key press asks for; undefined when the page leaves it alone. */
export function shortcutCommand(event: ShortcutKey, context: ShortcutContext): NavigationCommand | undefined {
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const mod = event.metaKey || event.ctrlKey;
  if (mod) {
    if (context.inApplication && (MENU_OWNED_KEYS as readonly string[]).includes(key)) return undefined;
    if (key === "k") return { kind: "palette", mode: "toggle" };
    if (key === "n") return { kind: "new-conversation" };
    if (key === ",") return { kind: "view", view: "settings" };
    const agentModifier = context.agentModifier ?? (keyPlatform() === "mac" ? "meta" : "ctrl");
    const agentKey = agentModifier === "ctrl" ? event.ctrlKey && !event.metaKey : event.metaKey && !event.ctrlKey;
    const backend = agentKey ? agentForShortcut(key) : undefined;
    if (backend) return { kind: "new-conversation", backend };
    if (key === "[") return { kind: "navigate", step: -1 };
    if (key === "]") return { kind: "navigate", step: 1 };
    return undefined;
  }
  if (key === "Escape" && context.paletteOpen) return { kind: "palette", mode: "close" };
  return undefined;
}
