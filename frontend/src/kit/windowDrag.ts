import type { PointerEvent as ReactPointerEvent, MouseEvent as ReactMouseEvent } from "react";
import { startDragging } from "../bridge/framework";
import { hasBridge } from "../bridge/transport";

const INTERACTIVE = "button, a, input, textarea, select, [role='button'], [data-no-window-drag]";

/** A primary press on an empty part of a header or strip moves the window; presses on controls do not. */
export function startWindowDrag(
  event: ReactPointerEvent<Element> | ReactMouseEvent<Element> | PointerEvent | MouseEvent,
  drag: () => Promise<void> = startDragging,
  inApp: () => boolean = hasBridge,
): void {
  if (event.button !== 0 || !inApp()) return;
  const target = event.target;
  if (target instanceof Element && target.closest(INTERACTIVE)) return;
  event.preventDefault();
  drag().catch(() => {});
}
