import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../bridge/fakeTransport";
import type { RuntimeStatus } from "../client/records";
import { PROBE_INTERVAL_MS, RuntimeProbe, scheduleProbes } from "./runtimeProbe";

const list = (version: string): RuntimeStatus[] => [
  { id: "claude", label: "Claude", installed: true, authenticated: true, version },
];

describe("RuntimeProbe", () => {
  it("runs forced refreshes one after the other and applies only the latest", async () => {
    const answers = [deferred<RuntimeStatus[]>(), deferred<RuntimeStatus[]>()];
    const probe = vi.fn(() => answers[probe.mock.calls.length - 1]!.promise);
    const applied: RuntimeStatus[][] = [];
    const runtimeProbe = new RuntimeProbe(probe, (runtimes) => applied.push(runtimes));
    const first = runtimeProbe.refresh();
    const second = runtimeProbe.refresh();
    expect(runtimeProbe.checking).toBe(true);
    await Promise.resolve();
    expect(probe).toHaveBeenCalledTimes(1);
    answers[0]!.resolve(list("1"));
    await first;
    await vi.waitFor(() => expect(probe).toHaveBeenCalledTimes(2));
    answers[1]!.resolve(list("2"));
    await second;
    await Promise.resolve();
    expect(applied).toEqual([list("2")]);
    expect(runtimeProbe.checking).toBe(false);
  });

  it("joins the probe in flight when not forced, and marks only the latest failure", async () => {
    const answer = deferred<RuntimeStatus[]>();
    const probe = vi.fn(() => answer.promise);
    const runtimeProbe = new RuntimeProbe(probe, () => {});
    const forced = runtimeProbe.refresh();
    expect(runtimeProbe.refresh(false)).toBe(forced);
    answer.reject("no runtime");
    await expect(forced).rejects.toBe("no runtime");
    await Promise.resolve();
    expect(runtimeProbe.failed).toBe(true);
    expect(probe).toHaveBeenCalledTimes(1);
  });
});

describe("the repeated probe", () => {
  afterEach(() => vi.useRealTimers());

  it("probes on the interval and on focus only while the page is visible, until removed", () => {
    vi.useFakeTimers();
    const refresh = vi.fn(async () => {});
    const remove = scheduleProbes(refresh);
    vi.advanceTimersByTime(PROBE_INTERVAL_MS);
    window.dispatchEvent(new Event("focus"));
    expect(refresh).toHaveBeenCalledTimes(2);
    expect(refresh).toHaveBeenCalledWith(false);
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(PROBE_INTERVAL_MS);
    expect(refresh).toHaveBeenCalledTimes(2);
    visibility.mockRestore();
    remove();
    vi.advanceTimersByTime(PROBE_INTERVAL_MS);
    window.dispatchEvent(new Event("focus"));
    expect(refresh).toHaveBeenCalledTimes(2);
  });
});
