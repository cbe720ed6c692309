// Automatic saving of one document: at most one write starts per second, and the newest value is always
// written in the end. Every write's outcome is reported, so that a document that cannot be saved is shown.
import { saveDocument, type DocumentKey } from "./documents";

export const SAVE_INTERVAL_MS = 1000;

/** A write's outcome: the value written, and the error text when it failed. */
export interface SaveOutcome<T> {
  value: T;
  error?: string;
}

// The pace is kept on the page's monotonic clock, which a change of the wall clock does not move.
const clock = () => performance.now();

const errorText = (error: unknown) =>
  typeof error === "string" ? error : error instanceof Error ? error.message : String(error);

export interface DocumentSaver<T> {
  /** Call on every change of the value or of `enabled`; nothing is written while `enabled` is false. */
  update(value: T, enabled: boolean): void;
  /** Writes the newest value at once in place of a waiting write and settles with that write; nothing while
   * disabled. */
  flush(): Promise<void>;
  /** As `flush` when a write waits for its turn or the last one failed; else settles with the last write. */
  flushPending(): Promise<void>;
  /** Drops a write that is waiting for its turn. */
  dispose(): void;
}

export function documentSaver<T>(
  key: DocumentKey,
  save: (key: DocumentKey, value: T) => Promise<void> = saveDocument,
  report: (outcome: SaveOutcome<T>) => void = () => {},
): DocumentSaver<T> {
  let latest: T;
  let enabled = false;
  let lastStart = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The last write started, and whether it failed.
  let last: Promise<void> = Promise.resolve();
  let failed = false;

  const disarm = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const write = () => {
    const value = latest;
    const written = save(key, value);
    const settled: Promise<void> = written.then(
      () => {
        if (last === settled) failed = false;
        report({ value });
      },
      (error: unknown) => {
        if (last === settled) failed = true;
        console.error(`Could not persist ${key}`);
        report({ value, error: errorText(error) });
      },
    );
    last = settled;
    return written;
  };

  const flush = () => {
    if (!enabled) return Promise.resolve();
    disarm();
    lastStart = clock();
    return write();
  };

  const fire = () => {
    timer = undefined;
    lastStart = clock();
    void write();
  };

  return {
    update(value, enable) {
      latest = value;
      enabled = enable;
      disarm();
      if (!enabled) return;
      timer = setTimeout(fire, Math.max(0, SAVE_INTERVAL_MS - (clock() - lastStart)));
    },
    flush,
    flushPending() {
      if (!enabled) return Promise.resolve();
      return timer !== undefined || failed ? flush() : last;
    },
    dispose: disarm,
  };
}
