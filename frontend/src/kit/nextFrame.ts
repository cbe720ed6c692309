// Work that waits for the next frame: streamed text, parsed Markdown.
// A frame that never comes (a hidden window draws none) still lets the work run after this long.
const FRAME_FALLBACK_MS = 250;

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
