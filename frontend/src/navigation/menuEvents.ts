// The native menu bar's events and what each asks of the page.

export const MENU_EVENTS = [
  "menu:preferences",
  "menu:new_chat",
  "menu:command_palette",
  "menu:navigation",
  "menu:view",
] as const;
export type MenuEvent = (typeof MENU_EVENTS)[number];

/** Views that "menu:view" may open; Settings is reached through "menu:preferences" only. */
export const MENU_VIEWS = ["chat", "wallets", "plugins", "skills", "automations", "activity"] as const;

export type NavigationCommand =
  | { kind: "view"; view: string }
  | { kind: "new-conversation"; backend?: "claude" | "codex" }
  | { kind: "palette"; mode: "open" | "toggle" | "close" }
  | { kind: "navigate"; step: -1 | 1 };

export function menuCommand(event: string, payload: unknown): NavigationCommand | undefined {
  switch (event) {
    case "menu:preferences":
      return { kind: "view", view: "settings" };
    case "menu:new_chat":
      return { kind: "new-conversation" };
    case "menu:command_palette":
      return { kind: "palette", mode: "open" };
    case "menu:navigation":
      return { kind: "navigate", step: payload === "back" ? -1 : 1 };
    case "menu:view":
      return typeof payload === "string" && (MENU_VIEWS as readonly string[]).includes(payload)
        ? { kind: "view", view: payload }
        : undefined;
    default:
      return undefined;
  }
}
