// The modal focus rule: Escape closes, Tab and Shift+Tab cycle inside the dialog, and closing gives focus back
// to the owner's element, else to the one that had focus when the dialog opened, else to the fallback.
import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE =
  "button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])";

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => element.tabIndex >= 0);
}

/** Moves focus from the first to the last focusable and back on Tab; true when it did. */
export function wrapTab(root: HTMLElement, event: KeyboardEvent): boolean {
  if (event.key !== "Tab") return false;
  const items = focusableIn(root);
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
    return true;
  }
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const active = document.activeElement;
  const inside = active instanceof Node && root.contains(active);
  if (event.shiftKey && (active === first || !inside || active === root)) {
    event.preventDefault();
    last.focus();
    return true;
  }
  if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
    return true;
  }
  return false;
}

export interface DialogFocusOptions {
  open: boolean;
  onClose(): void;
  returnFocus?: HTMLElement | null;
  /** Where focus goes when neither the owner's element nor the opener is still in the page. */
  fallback?: () => HTMLElement | null;
}

export function useDialogFocus(dialogRef: RefObject<HTMLElement | null>, options: DialogFocusOptions): void {
  const latest = useRef(options);
  latest.current = options;

  useEffect(() => {
    if (!options.open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const onKeyDown = (event: KeyboardEvent) => {
      const dialog = dialogRef.current;
      if (!dialog) return;
      if (event.key === "Escape") {
        event.preventDefault();
        latest.current.onClose();
        return;
      }
      wrapTab(dialog, event);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      const { returnFocus, fallback } = latest.current;
      const target = [returnFocus, opener].find((element) => element?.isConnected) ?? fallback?.() ?? null;
      // After the dialog has left the page, so that its own focus handling does not take focus back.
      requestAnimationFrame(() => target?.focus());
    };
  }, [options.open, dialogRef]);
}
