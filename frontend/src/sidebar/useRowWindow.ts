import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { rowRange, type RowRange } from "./rowWindow";

export interface RowWindow {
  listRef: React.RefObject<HTMLDivElement | null>;
  /** The rows to draw. */
  range: RowRange;
  /** Goes on the list's scroll event. */
  onScroll: () => void;
}

/**
 * The rows of a scrolling list to draw, following its scroll position and height. A scroll or a resize that reaches
 * rows not drawn draws them at once, before the frame that shows them.
 */
export function useRowWindow(): RowWindow {
  const listRef = useRef<HTMLDivElement>(null);
  // Before the list is measured: as tall as the window, which it never exceeds.
  const [range, setRange] = useState(() => rowRange(0, window.innerHeight));
  const current = useRef(range);

  const measure = useCallback((now: boolean) => {
    const list = listRef.current;
    if (!list) return;
    const next = rowRange(list.scrollTop, list.clientHeight || window.innerHeight);
    if (next.first === current.current.first && next.end === current.current.end) return;
    current.current = next;
    if (now) flushSync(() => setRange(next));
    else setRange(next);
  }, []);

  useLayoutEffect(() => {
    measure(false);
    const list = listRef.current;
    if (typeof ResizeObserver === "undefined" || !list) return;
    const observer = new ResizeObserver(() => measure(true));
    observer.observe(list);
    return () => observer.disconnect();
  }, [measure]);

  const onScroll = useCallback(() => measure(true), [measure]);
  return { listRef, range, onScroll };
}
