import type { CSSProperties } from "react";

/** Room a pop-up menu needs below its trigger before it opens upwards instead. */
const MENU_ROOM = 96;

/**
 * Where a menu anchored to `trigger` sits in the window: fixed, so that a scrolling list does not clip it,
 * aligned to the trigger's right edge, below it or above it when the window ends first.
 */
export function menuPlacement(trigger: HTMLElement | null): CSSProperties | undefined {
  if (!trigger) return undefined;
  const rect = trigger.getBoundingClientRect();
  const right = Math.max(8, window.innerWidth - rect.right);
  if (rect.bottom + 4 + MENU_ROOM > window.innerHeight) {
    return { position: "fixed", right, bottom: window.innerHeight - rect.top + 4, top: "auto" };
  }
  return { position: "fixed", right, top: rect.bottom + 4 };
}
