import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { documentSaver } from "./documentSaver";
import type { DocumentKey } from "./documents";

let writes: { at: number; value: unknown }[];
let save: (key: DocumentKey, value: unknown) => Promise<void>;
const START = 1_000_000;

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  writes = [];
  save = vi.fn((_key: DocumentKey, value: unknown) => {
    writes.push({ at: Date.now() - START, value });
    return Promise.resolve();
  });
});
afterEach(() => vi.useRealTimers());

describe("documentSaver", () => {
  it("writes a change after a quiet second at once, and the next one a second after that write", () => {
    const saver = documentSaver("activity", save);
    saver.update("a", true);
    vi.advanceTimersByTime(0);
    vi.advanceTimersByTime(200);
    saver.update("b", true);
    vi.advanceTimersByTime(799);
    expect(writes).toEqual([{ at: 0, value: "a" }]);
    vi.advanceTimersByTime(1);
    expect(writes).toEqual([
      { at: 0, value: "a" },
      { at: 1000, value: "b" },
    ]);
  });

  it("coalesces changes within a second into one write of the newest value", () => {
    const saver = documentSaver("conversations", save);
    saver.update("v0", true);
    vi.advanceTimersByTime(0);
    for (const [delay, value] of [
      [100, "v1"],
      [300, "v2"],
      [300, "v3"],
    ] as const) {
      vi.advanceTimersByTime(delay);
      saver.update(value, true);
    }
    vi.advanceTimersByTime(5000);
    expect(writes).toEqual([
      { at: 0, value: "v0" },
      { at: 1000, value: "v3" },
    ]);
  });

  it("never starts two writes within a second under a steady stream of changes", () => {
    const saver = documentSaver("conversations", save);
    for (let i = 0; i < 50; i++) {
      saver.update(i, true);
      vi.advanceTimersByTime(90);
    }
    vi.advanceTimersByTime(2000);
    const starts = writes.map((write) => write.at);
    for (let i = 1; i < starts.length; i++) expect(starts[i]! - starts[i - 1]!).toBeGreaterThanOrEqual(1000);
    expect(writes.at(-1)!.value).toBe(49);
  });

  // The pace is kept on the page's own clock: the wall clock set back (a time sync after start-up, say) must not
  // hold a change back for as long as it was set back.
  it("writes a change a second after the last write, also when the wall clock was set back meanwhile", () => {
    const saver = documentSaver("chat-drafts", save);
    saver.update("a", true);
    vi.advanceTimersByTime(200);
    vi.setSystemTime(Date.now() - 3_600_000);
    saver.update("b", true);
    vi.advanceTimersByTime(799);
    expect(writes.map((write) => write.value)).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(writes.map((write) => write.value)).toEqual(["a", "b"]);
  });

  it("writes nothing while disabled and writes the current value once enabled", () => {
    const saver = documentSaver("hidden-sessions", save);
    saver.update(["claude:a"], false);
    vi.advanceTimersByTime(5000);
    expect(writes).toEqual([]);
    saver.update(["claude:a"], true);
    vi.advanceTimersByTime(0);
    expect(writes).toEqual([{ at: 5000, value: ["claude:a"] }]);
  });

  it("drops a waiting write when disabled or disposed", () => {
    const saver = documentSaver("chat-drafts", save);
    saver.update({}, true);
    vi.advanceTimersByTime(0);
    saver.update({ a: "x" }, true);
    saver.update({ a: "x" }, false);
    vi.advanceTimersByTime(3000);
    saver.update({ a: "y" }, true);
    saver.dispose();
    vi.advanceTimersByTime(3000);
    expect(writes.map((write) => write.value)).toEqual([{}]);
  });

  it("logs and reports a failed write, writes again on the next change, and reports its success", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const outcomes: unknown[] = [];
    const failing = vi
      .fn()
      .mockRejectedValueOnce("persisted activity state exceeds its size limit")
      .mockRejectedValueOnce(new Error("bridge gone"))
      .mockResolvedValue(undefined);
    const saver = documentSaver("activity", failing, (outcome) => outcomes.push(outcome));
    saver.update([1], true);
    await vi.advanceTimersByTimeAsync(0);
    expect(error).toHaveBeenCalledWith("Could not persist activity");
    saver.update([2], true);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(saver.flush()).resolves.toBeUndefined();
    expect(failing).toHaveBeenCalledTimes(3);
    expect(error).toHaveBeenCalledTimes(2);
    expect(outcomes).toEqual([
      { value: [1], error: "persisted activity state exceeds its size limit" },
      { value: [2], error: "bridge gone" },
      { value: [2] },
    ]);
  });

  it("writes the newest value at once on a flush, in place of the waiting write, and never while disabled", async () => {
    const saver = documentSaver("conversations", save);
    saver.update("a", false);
    await saver.flush();
    expect(writes).toEqual([]);
    saver.update("a", true);
    vi.advanceTimersByTime(0);
    saver.update("b", true);
    vi.advanceTimersByTime(100);
    await saver.flush();
    vi.advanceTimersByTime(5000);
    expect(writes).toEqual([
      { at: 0, value: "a" },
      { at: 100, value: "b" },
    ]);
  });

  it("writes on a pending flush only what is not written yet, and settles once the last write has", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const answers: { value: unknown; settle: (ok: boolean) => void }[] = [];
    const slow = vi.fn(
      (_key: DocumentKey, value: unknown) =>
        new Promise<void>((resolve, reject) =>
          answers.push({ value, settle: (ok) => (ok ? resolve() : reject("bridge gone")) }),
        ),
    );
    const saver = documentSaver("chat-drafts", slow);
    saver.update({ a: "x" }, false);
    await saver.flushPending();
    expect(slow).not.toHaveBeenCalled();
    saver.update({ a: "x" }, true);
    vi.advanceTimersByTime(0);
    // Nothing waits: the write in flight is the one settled on.
    let settled = false;
    void saver.flushPending().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect([slow.mock.calls.length, settled]).toEqual([1, false]);
    answers[0]!.settle(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    // A change waiting for its turn is written at once.
    saver.update({ a: "xy" }, true);
    const pending = saver.flushPending();
    expect(answers.map((answer) => answer.value)).toEqual([{ a: "x" }, { a: "xy" }]);
    answers[1]!.settle(false);
    await expect(pending).rejects.toBe("bridge gone");
    // A failed write is written again.
    void saver.flushPending().catch(() => {});
    expect(answers.map((answer) => answer.value)).toEqual([{ a: "x" }, { a: "xy" }, { a: "xy" }]);
    vi.advanceTimersByTime(5000);
    expect(slow).toHaveBeenCalledTimes(3);
  });
});
