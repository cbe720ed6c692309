import { useEffect, useRef } from "react";

/** The sidebar's active entry: where focus goes when the element to refocus has left the page. */
export const activeSidebarEntry = () =>
  document.querySelector<HTMLElement>(".sidebar-entry.active .sidebar-entry-main");

/**
 * After the dialog closes, focus the sidebar's active entry when focus was lost (the element to refocus was a
 * removed conversation's actions button).
 */
export function useFocusFallback(open: boolean): void {
  const wasOpen = useRef(open);
  useEffect(() => {
    if (wasOpen.current && !open) {
      const frame = requestAnimationFrame(() => {
        if (document.activeElement === document.body || document.activeElement === null) activeSidebarEntry()?.focus();
      });
      wasOpen.current = open;
      return () => cancelAnimationFrame(frame);
    }
    wasOpen.current = open;
  }, [open]);
}
