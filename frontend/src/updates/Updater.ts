// The self-update state machine: one per page, owned by the controller from its start.
import { useEffect, useState, useSyncExternalStore } from "react";
import {
  checkForUpdate,
  downloadAndInstallUpdate,
  releaseUpdateHandle,
  restartApp,
  type UpdateHandle,
  type UpdateProgressEvent,
} from "../bridge/framework";
import type { UpdateProgress } from "../client/records";

export const FIRST_CHECK_DELAY_MS = 3_000;

/** The backend's error text as a state's `reason`, when the failure carries one. */
const reasonOf = (error: unknown): { reason?: string } =>
  typeof error === "string" && error.trim() !== "" ? { reason: error } : {};
export const CHECK_INTERVAL_MS = 21_600_000;
/** How long a restart waits for the page's unsaved changes to be written: as long as a quit waits for them. */
export const RESTART_SAVE_WAIT_MS = 2_000;

/** What views receive: the current state and the three operations. */
export interface Updater {
  state: UpdateProgress;
  check(): Promise<void>;
  install(): Promise<void>;
  restart(): Promise<void>;
}

export interface UpdaterDeps {
  check(): Promise<UpdateHandle | null>;
  downloadAndInstall(rid: number, onEvent: (event: UpdateProgressEvent) => void): Promise<void>;
  release(rid: number): Promise<void>;
  restart(): Promise<void>;
  /** Writes what the page holds and has not saved yet. */
  save(): Promise<unknown>;
  visible(): boolean;
  /** Calls `listener` whenever the window gains focus; returns its removal. */
  onFocus(listener: () => void): () => void;
  firstCheckDelayMs: number;
  checkIntervalMs: number;
}

export const defaultUpdaterDeps = (): UpdaterDeps => ({
  check: checkForUpdate,
  downloadAndInstall: downloadAndInstallUpdate,
  release: releaseUpdateHandle,
  restart: restartApp,
  save: async () => {},
  visible: () => document.visibilityState === "visible",
  onFocus(listener) {
    window.addEventListener("focus", listener);
    return () => window.removeEventListener("focus", listener);
  },
  firstCheckDelayMs: FIRST_CHECK_DELAY_MS,
  checkIntervalMs: CHECK_INTERVAL_MS,
});

export interface UpdaterMachine {
  getState(): UpdateProgress;
  subscribe(listener: () => void): () => void;
  check(): Promise<void>;
  install(): Promise<void>;
  restart(): Promise<void>;
  /** Starts the ticks; the returned operation ends them and marks the owner gone. */
  start(): () => void;
}

export function createUpdater(overrides: Partial<UpdaterDeps> = {}): UpdaterMachine {
  const deps = { ...defaultUpdaterDeps(), ...overrides };
  let state: UpdateProgress = { state: "idle", checked: false };
  let handle: UpdateHandle | null = null;
  let busy = false;
  let present = true;
  const listeners = new Set<() => void>();

  const setState = (next: UpdateProgress) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };
  const release = (rid: number) => deps.release(rid).catch(() => {});
  const releaseHeld = () => {
    if (handle) void release(handle.rid);
    handle = null;
  };

  const machine: UpdaterMachine = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    async check() {
      if (busy || state.state === "ready" || (state.state === "error" && state.stage === "restart")) return;
      busy = true;
      setState({ state: "checking" });
      releaseHeld();
      try {
        const found = await deps.check();
        if (!present) {
          if (found) void release(found.rid);
          return;
        }
        handle = found;
        setState(found ? { state: "available", version: found.version } : { state: "idle", checked: true });
      } catch (error) {
        if (present) setState({ state: "error", stage: "check", ...reasonOf(error) });
      } finally {
        busy = false;
      }
    },

    async install() {
      if (busy || state.state !== "available" || !handle) return;
      busy = true;
      const held = handle;
      let downloaded = 0;
      let total: number | null = null;
      setState({ state: "downloading", downloaded, total });
      try {
        await deps.downloadAndInstall(held.rid, (event) => {
          if (event.event === "Started") total = event.data.contentLength ?? null;
          else if (event.event === "Progress") downloaded += event.data.chunkLength;
          setState({ state: "downloading", downloaded, total });
        });
      } catch (error) {
        setState({ state: "error", stage: "install", ...reasonOf(error) });
        return;
      } finally {
        if (handle === held) handle = null;
        void release(held.rid);
        busy = false;
      }
      setState({ state: "ready" });
      await machine.restart();
    },

    async restart() {
      // The restart ends the page as a quit does: what it has not saved yet is written first, within the time a
      // quit allows.
      let timer: ReturnType<typeof setTimeout> | undefined;
      const waited = new Promise<void>((resolve) => (timer = setTimeout(resolve, RESTART_SAVE_WAIT_MS)));
      await Promise.race([deps.save().catch(() => {}), waited]);
      clearTimeout(timer);
      try {
        await deps.restart();
      } catch {
        setState({ state: "error", stage: "restart" });
      }
    },

    start() {
      present = true;
      const tick = () => {
        const idleOrFailedCheck = state.state === "idle" || (state.state === "error" && state.stage === "check");
        if (deps.visible() && idleOrFailedCheck) void machine.check();
      };
      const first = setTimeout(tick, deps.firstCheckDelayMs);
      const interval = setInterval(tick, deps.checkIntervalMs);
      const endFocus = deps.onFocus(tick);
      return () => {
        present = false;
        clearTimeout(first);
        clearInterval(interval);
        endFocus();
        if (!busy) releaseHeld();
      };
    },
  };
  return machine;
}

/** The page's updater for the lifetime of the calling component, as the snapshot views receive. */
export function useUpdater(make: () => UpdaterMachine = createUpdater): Updater {
  const [machine] = useState(make);
  useEffect(() => machine.start(), [machine]);
  const state = useSyncExternalStore(machine.subscribe, machine.getState);
  return { state, check: machine.check, install: machine.install, restart: machine.restart };
}
