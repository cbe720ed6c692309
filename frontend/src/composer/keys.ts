import type { ConversationMessage } from "../client/records";

export interface KeyPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  /** An input method is composing (or has just committed with this key). */
  composing: boolean;
}

export interface KeyState {
  /** Entries of the open slash menu; 0 when it is closed or empty. */
  menuEntries: number;
  draft: string;
  files: number;
  running: boolean;
  /** The text ArrowUp would recall, if any. */
  recall: string | undefined;
}

export type KeyAction =
  | { kind: "menu-move"; step: 1 | -1 }
  | { kind: "menu-choose" }
  | { kind: "menu-clear" }
  | { kind: "send"; mode: "queue" | "interrupt" }
  | { kind: "recall"; text: string }
  | { kind: "remove-last-file" }
  | { kind: "none" };

/** What a key press in the draft field does; every action but "none" prevents the key's default. */
export function composerKeyAction(press: KeyPress, state: KeyState): KeyAction {
  const { key, composing } = press;
  if (state.menuEntries > 0) {
    if (key === "ArrowDown") return { kind: "menu-move", step: 1 };
    if (key === "ArrowUp") return { kind: "menu-move", step: -1 };
    if (key === "Enter" && !composing) return { kind: "menu-choose" };
    if (key === "Escape") return { kind: "menu-clear" };
  }
  if (key === "Enter" && !press.shiftKey && !composing) {
    const interrupt = state.running && (press.metaKey || press.ctrlKey);
    return { kind: "send", mode: interrupt ? "interrupt" : "queue" };
  }
  if (key === "ArrowUp" && state.draft === "" && state.files === 0 && state.recall !== undefined) {
    return { kind: "recall", text: state.recall };
  }
  if (key === "Backspace" && state.draft === "" && state.files > 0) return { kind: "remove-last-file" };
  return { kind: "none" };
}

/** The most recent user message with text and no attachments. */
export function recallText(messages: readonly ConversationMessage[]): string | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i]!;
    if (message.role === "user" && message.text !== "" && !message.attachments?.length) return message.text;
  }
  return undefined;
}
