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

/** A task of its own, after whatever the page runs now. */
const nextTask = (callback: () => void): (() => void) => {
  const timer = setTimeout(callback, 0);
  return () => clearTimeout(timer);
};

/** Like `nextFrame`, but callbacks run at most once every `intervalMs`, all that are due together, in a task of their
 * own after the frame: the engine draws the frame without waiting for them, and what they change is drawn in the
 * next one. A frame that comes sooner than the interval passes. */
export function pacedFrames(
  intervalMs: number,
  now: () => number = () => performance.now(),
  afterFrame: (callback: () => void) => () => void = nextTask,
) {
  let last = Number.NEGATIVE_INFINITY;
  let due: (() => void)[] = [];
  let cancelTick: (() => void) | null = null;
  const run = () => {
    cancelTick = null;
    const running = due;
    due = [];
    for (const callback of running) callback();
  };
  const tick = () => {
    // A frame a little early (its time rounds down) still counts.
    if (now() - last < intervalMs - FRAME_SLACK_MS) {
      cancelTick = nextFrame(tick);
      return;
    }
    last = now();
    cancelTick = afterFrame(run);
  };
  return (callback: () => void): (() => void) => {
    const entry = () => callback();
    due.push(entry);
    cancelTick ??= nextFrame(tick);
    return () => {
      due = due.filter((other) => other !== entry);
      if (due.length === 0) {
        cancelTick?.();
        cancelTick = null;
      }
    };
  };
}

/** Streamed text and the Markdown parsed for it are drawn at most this often, so that drawing leaves the page time for
 * everything else. */
export const STREAM_INTERVAL_MS = 33;

/** The page's one clock for streamed text and the trees parsed for it: what is due runs in the same task, so the
 * page lays out and draws once for both. */
export const streamFrame = pacedFrames(STREAM_INTERVAL_MS);
