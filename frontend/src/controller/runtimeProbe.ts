// The runtime probe: probes never overlap, and only the newest one's result is applied.
import type { RuntimeStatus } from "../client/records";

export const PROBE_INTERVAL_MS = 60_000;

export interface ProbeFlags {
  checking: boolean;
  failed: boolean;
}

export class RuntimeProbe {
  private flags: ProbeFlags = { checking: false, failed: false };
  private inFlight: Promise<RuntimeStatus[]> | null = null;
  private sequence = 0;

  constructor(
    private readonly probe: () => Promise<RuntimeStatus[]>,
    private onResult: (runtimes: RuntimeStatus[]) => void,
    private readonly onFlags: (flags: ProbeFlags) => void = () => {},
  ) {}

  get checking(): boolean {
    return this.flags.checking;
  }

  get failed(): boolean {
    return this.flags.failed;
  }

  setCallback(onResult: (runtimes: RuntimeStatus[]) => void): void {
    this.onResult = onResult;
  }

  /**
   * A forced refresh waits for the probe in flight (ignoring its failure) and then probes again; an unforced
   * one joins the probe in flight. Settles with the new list or the probe's failure.
   */
  refresh(force = true): Promise<RuntimeStatus[]> {
    if (!force && this.inFlight) return this.inFlight;
    const previous = this.inFlight;
    const sequence = ++this.sequence;
    this.setFlags({ checking: true });
    const run = (async () => {
      if (previous) await previous.catch(() => {});
      return this.probe();
    })();
    this.inFlight = run;
    run
      .then(
        (runtimes) => {
          if (sequence !== this.sequence) return;
          this.onResult(runtimes);
          this.setFlags({ failed: false });
        },
        () => {
          if (sequence === this.sequence) this.setFlags({ failed: true });
        },
      )
      .finally(() => {
        if (this.inFlight !== run) return;
        this.inFlight = null;
        this.setFlags({ checking: false });
      });
    return run;
  }

  private setFlags(change: Partial<ProbeFlags>): void {
    const next = { ...this.flags, ...change };
    if (next.checking === this.flags.checking && next.failed === this.flags.failed) return;
    this.flags = next;
    this.onFlags(next);
  }
}

/**
 * While installed: an unforced probe every `intervalMs`, when the window gains focus and when the page's
 * visibility changes, each only while the page is visible. Returns the operation that removes it all.
 */
export function scheduleProbes(
  refresh: (force: boolean) => Promise<unknown>,
  intervalMs = PROBE_INTERVAL_MS,
  target: Window = window,
): () => void {
  const doc = target.document;
  const probe = () => {
    if (doc.visibilityState === "hidden") return;
    refresh(false).catch(() => {});
  };
  const timer = target.setInterval(probe, intervalMs);
  target.addEventListener("focus", probe);
  doc.addEventListener("visibilitychange", probe);
  return () => {
    target.clearInterval(timer);
    target.removeEventListener("focus", probe);
    doc.removeEventListener("visibilitychange", probe);
  };
}
