import { useEffect, useRef } from "react";
import type { ConversationMessage } from "../client/records";

/** Within this many pixels of its end (beyond the bottom padding) the list counts as being at its end. */
const END_SLACK = 8;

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
    // The end marker scrolled into view leaves the box's bottom padding below it.
    const padding = parseFloat(getComputedStyle(scroller).paddingBottom) || 0;
    const atEndNow = () => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= padding + END_SLACK;
    atEnd.current = atEndNow();
    // The box's size when it was last seen: a scroll while the size differs was made by the resize (the engine
    // keeping content in place), not by the reader, and leaves the position to restore as it was.
    let size: string | undefined;
    const sizeNow = () => `${scroller.clientWidth}x${scroller.clientHeight}`;
    const onScroll = () => {
      size ??= sizeNow();
      if (size === sizeNow()) atEnd.current = atEndNow();
    };
    const observer = new ResizeObserver(() => {
      size = sizeNow();
      if (atEnd.current) scroller.scrollTop = scroller.scrollHeight;
    });
    scroller.addEventListener("scroll", onScroll, { passive: true });
    observer.observe(scroller);
    if (contentRef.current) observer.observe(contentRef.current);
    return () => {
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
