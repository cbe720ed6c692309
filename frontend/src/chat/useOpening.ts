import { startTransition, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { ConversationMessage } from "../client/records";
import { nextFrame } from "../kit/nextFrame";
import { earlierStart, messageWeight, openingStart } from "./openOrder";

/** What is still being drawn in a message: an answer's blocks, or the renderer loading. */
const BUSY = "[aria-busy=true], [data-testid=typing-dots]";
/** How long a batch waits at most for the one before it to be drawn (its trees parsed), and how often it looks. */
const BUSY_WAIT_MS = 1_500;
const BUSY_POLL_MS = 32;

/**
 * Where the messages drawn of an opening conversation begin. At first its last messages; then, a batch at a time
 * in a task of its own after a frame, the earlier ones, nearest the end first, each batch drawn as a transition that
 * input interrupts. A batch waits until the one added before the last has been drawn, so that the parser works
 * nearest the view first and holds little more than what is drawn. A switch to another conversation mounts a new
 * list, and the cleanup here stops what was under way.
 */
export function useOpening(messages: readonly ConversationMessage[], listRef: RefObject<HTMLElement | null>): number {
  const weights = useMemo(() => messages.map(messageWeight), [messages]);
  const weightsNow = useRef(weights);
  weightsNow.current = weights;
  const [start, setStart] = useState(() => openingStart(weights));
  // The sizes of the batches added, latest last.
  const batches = useRef<number[]>([]);

  useEffect(() => {
    if (start <= 0) return undefined;
    let cancel = () => {};
    const waitedFrom = performance.now();
    // Whether the batch before the latest still has messages being drawn.
    const waiting = () => {
      const list = listRef.current;
      const [older = 0, latest = 0] = batches.current.slice(-2);
      if (!list || older === 0) return false;
      for (let i = latest; i < latest + older && i < list.children.length; i++)
        if (list.children[i]!.querySelector(BUSY)) return true;
      return false;
    };
    const add = () => {
      const timer = setTimeout(() => {
        const from = Math.min(start, weightsNow.current.length);
        const next = earlierStart(weightsNow.current, from);
        batches.current.push(from - next);
        startTransition(() => setStart(next));
      }, 0);
      cancel = () => clearTimeout(timer);
    };
    const step = () => {
      if (waiting() && performance.now() - waitedFrom < BUSY_WAIT_MS) {
        const timer = setTimeout(step, BUSY_POLL_MS);
        cancel = () => clearTimeout(timer);
        return;
      }
      cancel = nextFrame(add);
    };
    cancel = nextFrame(step);
    return () => cancel();
  }, [start, listRef]);

  return Math.min(start, messages.length);
}
