import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../bridge/fakeTransport";
import type { UpdateProgress } from "../client/records";
import { downloadPercent, UPDATE_TEXTS, UpdateBanner, updateText } from "./UpdateBanner";
import {
  CHECK_INTERVAL_MS,
  createUpdater,
  FIRST_CHECK_DELAY_MS,
  RESTART_SAVE_WAIT_MS,
  type UpdaterDeps,
} from "./Updater";

const handle = { rid: 7, version: "1.2.0" };

function setup(overrides: Partial<UpdaterDeps> = {}) {
  const log: string[] = [];
  let focus = () => {};
  const deps: Partial<UpdaterDeps> = {
    check: vi.fn(async () => handle),
    downloadAndInstall: async (_rid, onEvent) => {
      onEvent({ event: "Started", data: { contentLength: 200 } });
      onEvent({ event: "Progress", data: { chunkLength: 150 } });
      onEvent({ event: "Finished" });
    },
    release: async (rid) => void log.push(`release ${rid}`),
    restart: async () => void log.push("restart"),
    visible: () => true,
    onFocus: (listener) => {
      focus = listener;
      return () => (focus = () => {});
    },
    ...overrides,
  };
  const updater = createUpdater(deps);
  const states: UpdateProgress[] = [];
  updater.subscribe(() => states.push(updater.getState()));
  return { updater, log, states, deps, focus: () => focus() };
}

afterEach(() => vi.useRealTimers());

describe("updater", () => {
  it("checks, installs with progress, then restarts", async () => {
    const { updater, log, states } = setup();
    await updater.check();
    expect(updater.getState()).toEqual({ state: "available", version: "1.2.0" });
    await updater.install();
    expect(states).toEqual([
      { state: "checking" },
      { state: "available", version: "1.2.0" },
      { state: "downloading", downloaded: 0, total: null },
      { state: "downloading", downloaded: 0, total: 200 },
      { state: "downloading", downloaded: 150, total: 200 },
      { state: "downloading", downloaded: 150, total: 200 },
      { state: "ready" },
    ]);
    expect(log).toEqual(["release 7", "restart"]);
  });

  it.each([
    ["nothing found", { check: async () => null }, { state: "idle", checked: true }],
    [
      "a failed check",
      { check: async () => Promise.reject("offline") },
      { state: "error", stage: "check", reason: "offline" },
    ],
    [
      "a failed check without a text",
      { check: async () => Promise.reject(new Error()) },
      { state: "error", stage: "check" },
    ],
  ])("%s", async (_, overrides, expected) => {
    const { updater } = setup(overrides as Partial<UpdaterDeps>);
    await updater.check();
    expect(updater.getState()).toEqual(expected);
  });

  it("a failed installation and a failed restart", async () => {
    const failing = setup({ downloadAndInstall: async () => Promise.reject("bad signature") });
    await failing.updater.check();
    await failing.updater.install();
    expect(failing.updater.getState()).toEqual({ state: "error", stage: "install", reason: "bad signature" });
    expect(failing.log).toEqual(["release 7"]);

    const stuck = setup({ restart: async () => Promise.reject("no") });
    await stuck.updater.check();
    await stuck.updater.install();
    expect(stuck.updater.getState()).toEqual({ state: "error", stage: "restart" });
    await stuck.updater.check(); // refused after a failed restart
    expect(stuck.deps.check).toHaveBeenCalledTimes(1);
  });

  it("a restart comes once the page's unsaved changes are written, or once a quit's wait is over", async () => {
    vi.useFakeTimers();
    const cases: [string, () => Promise<unknown>, number][] = [
      ["written", () => new Promise((resolve) => setTimeout(resolve, 300)), 300],
      ["failed", () => Promise.reject(new Error("disk full")), 0],
      ["never answered", () => new Promise(() => {}), RESTART_SAVE_WAIT_MS],
    ];
    for (const [what, save, after] of cases) {
      const { updater, log } = setup({ save: () => (log.push("save"), save()) });
      const restarted = updater.restart();
      if (after > 0) {
        await vi.advanceTimersByTimeAsync(after - 1);
        expect(log, what).toEqual(["save"]);
      }
      await vi.advanceTimersByTimeAsync(1);
      await restarted;
      expect(log, what).toEqual(["save", "restart"]);
    }
  });

  it("ignores a second check while one runs, and an install without an available update", async () => {
    const pending = deferred<typeof handle | null>();
    const { updater, deps } = setup({ check: vi.fn(() => pending.promise) });
    await updater.install();
    const first = updater.check();
    await updater.check();
    pending.resolve(null);
    await first;
    expect(deps.check).toHaveBeenCalledTimes(1);
    expect(updater.getState()).toEqual({ state: "idle", checked: true });
  });

  it("ticks 3 s after start, every 6 hours and on focus, only when visible and idle; releases a late handle", async () => {
    vi.useFakeTimers();
    let visible = true;
    const pending = deferred<typeof handle | null>();
    const check = vi.fn(async () => null as typeof handle | null);
    const { updater, focus, log } = setup({ check, visible: () => visible });
    const stop = updater.start();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    visible = false;
    focus();
    expect(check).toHaveBeenCalledTimes(1);
    visible = true;
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(2);
    check.mockImplementation(() => pending.promise);
    focus();
    stop();
    pending.resolve(handle);
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(["release 7"]);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(3);
  });

  it("pins the real delays", () => {
    expect([FIRST_CHECK_DELAY_MS, CHECK_INTERVAL_MS]).toEqual([3_000, 21_600_000]);
  });
});

describe("update banner", () => {
  it.each<[UpdateProgress, string | undefined]>([
    [{ state: "idle", checked: false }, undefined],
    [{ state: "idle", checked: true }, undefined],
    [{ state: "checking" }, undefined],
    [{ state: "error", stage: "check" }, undefined],
    [{ state: "available", version: "2.0.1" }, "Update available · 2.0.1"],
    [{ state: "downloading", downloaded: 10, total: null }, "Installing update"],
    [{ state: "downloading", downloaded: 10, total: 0 }, "Installing update"],
    [{ state: "downloading", downloaded: 1, total: 3 }, "Installing update · 33%"],
    [{ state: "downloading", downloaded: 500, total: 300 }, "Installing update · 100%"],
    [{ state: "ready" }, "Update installed. Restarting."],
    [{ state: "error", stage: "restart" }, "Update installed. Restart Brisal to finish."],
    [{ state: "error", stage: "install" }, "Update couldn’t be installed. Try again."],
  ])("%j reads %j", (state, text) => {
    expect(updateText(state)).toBe(text);
  });

  it("offers the action of each state", () => {
    const updater = {
      state: { state: "available", version: "2" } as UpdateProgress,
      check: vi.fn(),
      install: vi.fn(),
      restart: vi.fn(),
    };
    const { rerender } = render(<UpdateBanner updater={updater} />);
    fireEvent.click(screen.getByRole("button", { name: UPDATE_TEXTS.install }));
    expect(updater.install).toHaveBeenCalled();
    rerender(<UpdateBanner updater={{ ...updater, state: { state: "error", stage: "install" } }} />);
    expect(screen.getByRole("alert")).toHaveTextContent(UPDATE_TEXTS.installFailed);
    fireEvent.click(screen.getByRole("button", { name: UPDATE_TEXTS.retry }));
    expect(updater.check).toHaveBeenCalled();
    rerender(<UpdateBanner updater={{ ...updater, state: { state: "error", stage: "restart" } }} />);
    fireEvent.click(screen.getByRole("button", { name: UPDATE_TEXTS.restart }));
    expect(updater.restart).toHaveBeenCalled();
    rerender(<UpdateBanner updater={{ ...updater, state: { state: "ready" } }} />);
    expect(screen.getByRole("status")).toHaveTextContent(UPDATE_TEXTS.ready);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("rounds the percentage and caps it at 100", () => {
    expect([downloadPercent(2, 3), downloadPercent(4, 3), downloadPercent(1, null)]).toEqual([67, 100, undefined]);
  });
});
