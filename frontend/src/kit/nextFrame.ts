// Work that waits for the next frame: streamed text, parsed Markdown.
// A frame that never comes (a hidden window draws none) still lets the work run after this long.
const FRAME_FALLBACK_MS = 250;
const FRAME_SLACK_MS = 4;

/** Before the next animation frame, or after FRAME_FALLBACK_MS, whichever comes first. */
export function nextFrame(callback: () => void): () => void {
  let done = false;
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => run()) : undefined;
  const timer = setTimeout(() => run(), FRAME_FALLBACK_MS);
  const cancel = () => {
    done = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
  function run() {
    if (done) return;
    cancel();
    callback();
  }
  return cancel;
}

/** Like `nextFrame`, but the callbacks run at most once every `intervalMs`: a frame that comes sooner passes. */
export function pacedFrames(intervalMs: number, now: () => number = () => performance.now()) {
  let last = Number.NEGATIVE_INFINITY;
  return (callback: () => void): (() => void) => {
    let cancel: () => void;
    const attempt = () => {
      // A frame a little early (its time rounds down) still counts.
      if (now() - last < intervalMs - FRAME_SLACK_MS) {
        cancel = nextFrame(attempt);
        return;
      }
      last = now();
      callback();
    };
    cancel = nextFrame(attempt);
    return () => cancel();
  };
}
