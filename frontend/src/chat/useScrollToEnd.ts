import { useCallback, useEffect, useRef } from "react";
import type { ConversationMessage } from "../client/records";
import { bottomPadding, isAtEnd } from "../kit/scrollEnd";

/** A scroll this soon after the reader's input is theirs, as is any in the two frames after it (a page that is
 * held up draws its frames late, and the scroll with them). */
const READER_INPUT_MS = 400;
/** Frames a smooth scroll to the end may stand still before it is sent on, and how often it is. */
const STILL_FRAMES = 3;
const RESTARTS = 20;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);
/** A view held at the end is let go once the list has kept its height this many frames with nothing in it busy. */
const SETTLED_FRAMES = 10;
/** What is still being drawn: an answer's blocks, or the renderer loading. */
const BUSY = "[aria-busy=true], [data-testid=typing-dots]";
const isTyping = (target: EventTarget | null) =>
  Boolean((target as HTMLElement | null)?.closest?.("input, textarea, [contenteditable]"));

/**
 * Keeps the end of the message list in view: on every change of the list, the end marker is scrolled into view
 * on the next frame (instantly when the list opens and while the last message streams); an empty list jumps to the
 * top. A list that was
 * at its end stays there when its box changes size (a window resize) or its content does (blocks drawn late), and
 * a smooth scroll to the end goes on to where the end is once blocks drawn meanwhile have moved it. After each
 * scroll to the end but while an answer streams, the view is held there, whatever moves it, until the list has
 * settled (its answers drawn, its height steady) or the reader acts: on a busy machine the engine lays out and the
 * answers draw late, in any order.
 */
export function useScrollToEnd(messages: readonly ConversationMessage[]) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const frame = useRef<number | undefined>(undefined);
  const atEnd = useRef(true);
  // The page's own smooth scroll to the end is under way: blocks drawn meanwhile move the end, and it goes on to it.
  const following = useRef(false);
  // The view is held at the end until the list settles (see SETTLED_FRAMES) or the reader acts.
  const held = useRef(false);
  const holdFrame = useRef<number | undefined>(undefined);
  // The list has been scrolled to its end once: it opened.
  const opened = useRef(false);

  const hold = () => {
    held.current = true;
    if (holdFrame.current !== undefined) return;
    let [quiet, height] = [0, -1];
    const check = () => {
      holdFrame.current = undefined;
      const scroller = scrollRef.current;
      if (!held.current || !scroller) return;
      // A smooth scroll there that has given up is done at once.
      if (following.current && frame.current === undefined) following.current = false;
      const settled = scroller.scrollHeight === height && !scroller.querySelector(BUSY);
      height = scroller.scrollHeight;
      if (!following.current && !isAtEnd(scroller, bottomPadding(scroller))) {
        scroller.scrollTop = scroller.scrollHeight;
        quiet = 0;
      } else quiet = settled ? quiet + 1 : 0;
      if (quiet < SETTLED_FRAMES) holdFrame.current = requestAnimationFrame(check);
      else [held.current, atEnd.current] = [false, true];
    };
    holdFrame.current = requestAnimationFrame(check);
  };

  useEffect(() => {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
    frame.current = undefined;
    if (messages.length === 0) {
      if (scrollRef.current) scrollRef.current.scrollTop = 0;
      return;
    }
    const streaming = messages[messages.length - 1]!.status === "streaming";
    const toEnd = (behavior: ScrollBehavior) => endRef.current?.scrollIntoView?.({ behavior, block: "end" });
    // A smooth scroll that stands still short of the end (a block kept in place sets the position, which stops
    // it) is sent on again.
    let still = 0;
    let last = Number.NaN;
    let tries = 0;
    const watch = () => {
      frame.current = undefined;
      const scroller = scrollRef.current;
      if (!following.current || !scroller) return;
      if (isAtEnd(scroller, bottomPadding(scroller))) return void ([following.current, atEnd.current] = [false, true]);
      still = scroller.scrollTop === last ? still + 1 : 0;
      last = scroller.scrollTop;
      if (still < STILL_FRAMES) frame.current = requestAnimationFrame(watch);
      else if (tries++ < RESTARTS) {
        still = 0;
        toEnd("smooth");
        frame.current = requestAnimationFrame(watch);
      }
    };
    frame.current = requestAnimationFrame(() => {
      frame.current = undefined;
      // A list that opens is put at its end at once: a long conversation's earlier messages are added above it
      // meanwhile.
      if (!opened.current && scrollRef.current) {
        [opened.current, atEnd.current] = [true, true];
        scrollRef.current.scrollTop = scrollRef.current.scrollHeight;
        if (!streaming) hold();
        return;
      }
      // Nothing to animate when the list is at its end already (as after a streamed answer).
      const instant = streaming || atEnd.current;
      following.current = !instant;
      toEnd(instant ? "instant" : "smooth");
      if (following.current) frame.current = requestAnimationFrame(watch);
      // A streaming answer's end is followed as it grows; the hold starts once it ends, costing no frame before.
      if (!streaming) hold();
    });
    // `hold` uses refs only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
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
    // Set from the reader's input until the end of the second frame after it.
    let inputFrame: number | undefined;
    let pointerHeld = false;
    const sizeNow = () => `${scroller.clientWidth}x${scroller.clientHeight}`;
    const onScroll = () => {
      const sized = size === undefined || size === sizeNow();
      const same = height === undefined || height === scroller.scrollHeight;
      size = sizeNow();
      height = scroller.scrollHeight;
      const reader = pointerHeld || inputFrame !== undefined || performance.now() - readerAt < READER_INPUT_MS;
      if (held.current && !reader && !following.current) {
        // Anything but the reader that moves a view held at the end (a block kept in place, the engine's layout)
        // is undone.
        if (!atEndNow()) scroller.scrollTop = scroller.scrollHeight;
        return;
      }
      if (following.current && !reader) {
        // The page's scroll to the end: the list is at its end once the scroll reaches it.
        if (atEndNow()) [following.current, atEnd.current] = [false, true];
        return;
      }
      following.current = false;
      if (reader || (sized && same)) atEnd.current = atEndNow();
    };
    // The reader's input lets go of a view held at the end: what it does next is theirs.
    const onInput = () => {
      readerAt = performance.now();
      held.current = false;
      if (inputFrame !== undefined) cancelAnimationFrame(inputFrame);
      inputFrame = requestAnimationFrame(() => {
        inputFrame = requestAnimationFrame(() => void (inputFrame = undefined));
      });
    };
    const onKey = (event: KeyboardEvent) => {
      if (isTyping(event.target)) return;
      held.current = false;
      if (SCROLL_KEYS.has(event.key)) onInput();
    };
    const onPointer = (event: Event) => {
      pointerHeld = event.type === "pointerdown";
      if (pointerHeld) held.current = false;
    };
    const observer = new ResizeObserver(() => {
      size = sizeNow();
      height = scroller.scrollHeight;
      // A view that a change left at the end (a larger window, a shorter list) is there, scroll event or not.
      if (atEndNow()) atEnd.current = true;
      if (following.current) endRef.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
      else if (atEnd.current || held.current) scroller.scrollTop = scroller.scrollHeight;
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
      if (inputFrame !== undefined) cancelAnimationFrame(inputFrame);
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
      if (holdFrame.current !== undefined) cancelAnimationFrame(holdFrame.current);
    },
    [],
  );

  // The view follows the list's end: it is there, held there, or on its way; the reader has not left it.
  const keepsEnd = useCallback(() => atEnd.current || following.current || held.current, []);
  return { scrollRef, contentRef, endRef, keepsEnd };
}
