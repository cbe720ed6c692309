import { useEffect, useRef } from "react";
import type { ConversationMessage } from "../client/records";

/**
 * Keeps the end of the message list in view: on every change of the list, the end marker is scrolled into view
 * on the next frame (instantly while the last message streams); an empty list jumps to the top.
 */
export function useScrollToEnd(messages: readonly ConversationMessage[]) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const frame = useRef<number | undefined>(undefined);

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
      endRef.current?.scrollIntoView?.({ behavior: streaming ? "instant" : "smooth", block: "end" });
    });
  }, [messages]);

  useEffect(
    () => () => {
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    },
    [],
  );

  return { scrollRef, endRef };
}
