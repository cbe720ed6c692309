import { useEffect, type Dispatch, type SetStateAction } from "react";

const isEditable = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable);

/**
 * "/" typed anywhere outside a field starts a slash command in the draft field. Ignored while a modal dialog is
 * open, so that the key cannot pull the focus out of it.
 */
export function useSlashShortcut(setDraft: Dispatch<SetStateAction<string>>, focusField: () => void) {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "/" || event.metaKey || event.ctrlKey || event.altKey || event.defaultPrevented) return;
      if (isEditable(event.target) || document.querySelector("[aria-modal='true']")) return;
      event.preventDefault();
      setDraft((draft) => (draft === "" ? "/" : draft));
      focusField();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [setDraft, focusField]);
}
