// The focus rule of every modal dialog: Escape closes, Tab stays inside, focus goes back on close.
import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = "button, input, textarea, select, a[href], [tabindex]";

/** The enabled elements that Tab moves between inside `container`, in document order. */
export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => !(element as HTMLButtonElement).disabled && element.tabIndex >= 0 && element !== container,
  );
}

/** Handles one key press inside an open dialog; returns whether it was taken. */
export function handleDialogKey(event: KeyboardEvent, dialog: HTMLElement, close: () => void): boolean {
  if (event.key === "Escape") {
    event.preventDefault();
    close();
    return true;
  }
  if (event.key !== "Tab") return false;
  const items = focusableIn(dialog);
  event.preventDefault();
  if (items.length === 0) {
    dialog.focus();
    return true;
  }
  const index = items.indexOf(document.activeElement as HTMLElement);
  const next = event.shiftKey
    ? index <= 0
      ? items.length - 1
      : index - 1
    : index < 0 || index === items.length - 1
      ? 0
      : index + 1;
  items[next]!.focus();
  return true;
}

/**
 * While `open`: the dialog's keys follow the rule above. When it closes, focus returns to `returnFocus`, or
 * else to the element that had focus when it opened.
 */
export function useDialogFocus(
  open: boolean,
  dialog: RefObject<HTMLElement | null>,
  close: () => void,
  returnFocus?: HTMLElement | null,
): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  const returnRef = useRef(returnFocus);
  returnRef.current = returnFocus;
  // Read while rendering the opening, before the dialog takes focus.
  const openerRef = useRef<HTMLElement | null>(null);
  if (open && openerRef.current === null) openerRef.current = document.activeElement as HTMLElement | null;

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      const element = dialog.current;
      if (element) handleDialogKey(event, element, () => closeRef.current());
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      const target = returnRef.current ?? openerRef.current;
      openerRef.current = null;
      if (target && target.isConnected) target.focus();
    };
  }, [open, dialog]);
}
