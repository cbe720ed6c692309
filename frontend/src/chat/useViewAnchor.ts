import { useCallback, useEffect, useRef, type RefObject } from "react";

/** The element `list` draws at `top` (a viewport coordinate), as fine as is cheap: the message there, or the group
 * of an answer's blocks there. */
export function anchorAt(list: Element, top: number): Element | undefined {
  const within = (elements: ArrayLike<Element>) => {
    let [low, high] = [0, elements.length - 1];
    if (high < 0) return undefined;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (elements[middle]!.getBoundingClientRect().bottom > top) high = middle;
      else low = middle + 1;
    }
    return elements[low];
  };
  const message = within(list.children);
  if (!message) return undefined;
  return within(message.querySelectorAll(".md-group")) ?? message;
}

/**
 * Keeps what the reader sees in place while messages are added above it or grow there (drawn late, laid out as they
 * come near the view): the engine does not anchor the scroll position itself. A view that follows the list's end
 * (`keepsEnd`) is left to the hook that keeps it there. Returns `keep`, which puts the view back at once (at the end,
 * or where its anchor was): called right after messages are added above, before the engine lays them out, so that
 * the frame drawn next shows what the reader saw and no jump is left for the resize callbacks to make.
 */
export function useViewAnchor(
  scrollRef: RefObject<HTMLElement | null>,
  listRef: RefObject<HTMLElement | null>,
  keepsEnd: () => boolean,
): () => void {
  const restoreNow = useRef<() => void>(() => {});
  useEffect(() => {
    const scroller = scrollRef.current;
    const content = scroller?.firstElementChild;
    if (!scroller || !content || typeof ResizeObserver !== "function") return undefined;
    let anchor: { element: Element; offset: number } | undefined;
    const top = () => scroller.getBoundingClientRect().top;
    const record = () => {
      const list = listRef.current;
      anchor = undefined;
      if (!list || keepsEnd()) return;
      const viewTop = top();
      const element = anchorAt(list, viewTop);
      if (element) anchor = { element, offset: element.getBoundingClientRect().top - viewTop };
    };
    const restore = () => {
      if (!anchor?.element.isConnected || keepsEnd()) return;
      const shift = anchor.element.getBoundingClientRect().top - top() - anchor.offset;
      if (Math.abs(shift) >= 1) scroller.scrollTop += shift;
    };
    restoreNow.current = restore;
    const observer = new ResizeObserver(restore);
    observer.observe(content);
    scroller.addEventListener("scroll", record, { passive: true });
    return () => {
      restoreNow.current = () => {};
      observer.disconnect();
      scroller.removeEventListener("scroll", record);
    };
  }, [scrollRef, listRef, keepsEnd]);

  return useCallback(() => {
    const scroller = scrollRef.current;
    if (!scroller || !listRef.current) return;
    if (!keepsEnd()) restoreNow.current();
    else if (scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight >= 1)
      scroller.scrollTop = scroller.scrollHeight;
  }, [scrollRef, listRef, keepsEnd]);
}
