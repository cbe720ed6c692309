import { useEffect, useRef } from "react";
import type { ConversationMessage } from "../client/records";
import { bottomPadding, isAtEnd } from "../kit/scrollEnd";

/** A scroll this soon after the reader's input is theirs. */
const READER_INPUT_MS = 400;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

/**
 * Keeps the end of the message list in view: on every change of the list, the end marker is scrolled into view
 * on the next frame (instantly while the last message streams); an empty list jumps to the top. A list that was
 * at its end stays there when its box changes size (a window resize) or its content does (blocks drawn late).
 */
export function useScrollToEnd(messages: readonly ConversationMessage[]) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const frame = useRef<number | undefined>(undefined);
  const atEnd = useRef(true);

  useEffect(() => {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    frame.current = undefined;
    if (messages.length === 0) {
      if (scrollRef.current) scrollRef.current.scrollTop = 0;
      return;
    }
    const streaming = messages[messages.length - 1]!.status === "streaming";
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined;
      // Nothing to animate when the list is at its end already (as after a streamed answer).
      const instant = streaming || atEnd.current;
      endRef.current?.scrollIntoView?.({ behavior: instant ? "instant" : "smooth", block: "end" });
    });
  }, [messages]);

  useEffect(() => {
    const scroller = scrollRef.current;
    if (!scroller || typeof ResizeObserver !== "function") return;
    const padding = bottomPadding(scroller);
    const atEndNow = () => isAtEnd(scroller, padding);
    atEnd.current = atEndNow();
    // A scroll is the reader's when their input (wheel, touch, keys, a held pointer) came just before it, or when
    // neither the box nor its content changed size since the last one; any other is the engine's or the page's
    // (a resize, blocks drawn late, content kept in place) and leaves the reader's choice as it was.
    let size: string | undefined;
    let height: number | undefined;
    let readerAt = Number.NEGATIVE_INFINITY;
    let pointerHeld = false;
    const sizeNow = () => `${scroller.clientWidth}x${scroller.clientHeight}`;
    const onScroll = () => {
      const sized = size === undefined || size === sizeNow();
      const same = height === undefined || height === scroller.scrollHeight;
      size = sizeNow();
      height = scroller.scrollHeight;
      if (pointerHeld || performance.now() - readerAt < READER_INPUT_MS || (sized && same)) atEnd.current = atEndNow();
    };
    const onInput = () => void (readerAt = performance.now());
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (SCROLL_KEYS.has(event.key) && !target?.closest?.("input, textarea, [contenteditable]")) onInput();
    };
    const onPointer = (event: Event) => void (pointerHeld = event.type === "pointerdown");
    const observer = new ResizeObserver(() => {
      size = sizeNow();
      height = scroller.scrollHeight;
      // A view that a change left at the end (a larger window, a shorter list) is there, scroll event or not.
      if (atEndNow()) atEnd.current = true;
      if (atEnd.current) scroller.scrollTop = scroller.scrollHeight;
    });
    const inputs = ["wheel", "touchmove"] as const;
    for (const type of inputs) scroller.addEventListener(type, onInput, { passive: true });
    window.addEventListener("keydown", onKey);
    scroller.addEventListener("pointerdown", onPointer);
    window.addEventListener("pointerup", onPointer);
    scroller.addEventListener("scroll", onScroll, { passive: true });
    observer.observe(scroller);
    if (contentRef.current) observer.observe(contentRef.current);
    return () => {
      for (const type of inputs) scroller.removeEventListener(type, onInput);
      window.removeEventListener("keydown", onKey);
      scroller.removeEventListener("pointerdown", onPointer);
      window.removeEventListener("pointerup", onPointer);
      scroller.removeEventListener("scroll", onScroll);
      observer.disconnect();
    };
  }, []);

  useEffect(
    () => () => {
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    },
    [],
  );

  return { scrollRef, contentRef, endRef };
}
