// Automatic saving of one document: at most one write starts per second, and the newest value is always
// written in the end. A document that takes long to hand over (a large conversations document takes the page
// and the application a share of that time) is written less often: the next write starts no sooner than
// SAVE_PACE times the last write's duration after it started, so that saving takes a bounded share of the
// page's time however much the document holds.
import { saveDocument, type DocumentKey } from "./documents";

export const SAVE_INTERVAL_MS = 1000;
export const SAVE_PACE = 4;

export interface DocumentSaver<T> {
  /** Call on every change of the value or of `enabled`; nothing is written while `enabled` is false. */
  update(value: T, enabled: boolean): void;
  /** Writes the newest value at once in place of a waiting write and settles with that write; nothing while
   * disabled. */
  flush(): Promise<void>;
  /** Drops a write that is waiting for its turn. */
  dispose(): void;
}

export function documentSaver<T>(
  key: DocumentKey,
  save: (key: DocumentKey, value: T) => Promise<void> = saveDocument,
): DocumentSaver<T> {
  let latest: T;
  let enabled = false;
  let lastStart = Number.NEGATIVE_INFINITY;
  // How long the last write that settled took, from its start (its wait for an earlier write included).
  let lastDuration = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const disarm = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const arm = () => {
    const spacing = Math.max(SAVE_INTERVAL_MS, SAVE_PACE * lastDuration);
    timer = setTimeout(fire, Math.max(0, spacing - (Date.now() - lastStart)));
  };

  /** Starts a write of the newest value; a write armed meanwhile is spaced anew once this one has settled. */
  const write = () => {
    const start = (lastStart = Date.now());
    const written = save(key, latest);
    const settled = () => {
      if (start !== lastStart) return;
      lastDuration = Date.now() - start;
      if (timer === undefined) return;
      disarm();
      arm();
    };
    written.then(settled, settled);
    return written;
  };

  const fire = () => {
    timer = undefined;
    write().catch(() => console.error(`Could not persist ${key}`));
  };

  return {
    update(value, enable) {
      latest = value;
      enabled = enable;
      disarm();
      if (enabled) arm();
    },
    flush() {
      if (!enabled) return Promise.resolve();
      disarm();
      return write();
    },
    dispose: disarm,
  };
}
