import { describe, expect, it, vi } from "vitest";
import { deferred, type Deferred } from "../bridge/fakeTransport";
import type { RuntimeStatus, SigninEvent } from "../client/records";
import { createAppStore } from "../store/state";
import { createBrisalSignIn } from "./brisalSignIn";

const entry = (authenticated: boolean): RuntimeStatus[] => [
  { id: "brisal", label: "Brisal", installed: true, authenticated, version: "1" },
];

function setup(signedIn = true) {
  const store = createAppStore();
  const attempts: { result: Deferred<void>; onEvent: (event: SigninEvent) => void }[] = [];
  const signIn = vi.fn((_backend: string, onEvent: (event: SigninEvent) => void) => {
    const result = deferred<void>();
    attempts.push({ result, onEvent });
    return result.promise;
  });
  const cancel = vi.fn(async () => {});
  const refresh = vi.fn(async () => entry(signedIn));
  const shared = createBrisalSignIn({ store, refresh, signIn, cancel });
  return { store, shared, attempts, signIn, cancel, refresh, state: () => store.getState().brisalSignIn };
}

describe("the shared product sign-in", () => {
  it.each([
    ["signed in and confirmed", true, undefined, "done"],
    ["signed in but not confirmed by the probe", false, undefined, "failed"],
    ["refused by the backend", true, "Sign-in timed out. Try again.", "failed"],
  ] as const)("%s: one attempt, held in the store until it ends", async (_name, signedIn, refusal, outcome) => {
    const { shared, attempts, signIn, refresh, state } = setup(signedIn);
    const running = shared.start();
    expect(state()).toEqual({ attempt: 1, phase: "opening" });
    expect(shared.start()).toBeNull();
    expect(shared.outcome()).toBe(running);
    expect(signIn).toHaveBeenCalledTimes(1);
    expect(signIn).toHaveBeenCalledWith("brisal", expect.any(Function));

    attempts[0]!.onEvent({ backend: "brisal", kind: "browser-open" });
    expect(state()).toEqual({ attempt: 1, phase: "browser-open" });
    if (refusal) attempts[0]!.result.reject(refusal);
    else attempts[0]!.result.resolve();
    expect(await running).toBe(outcome);
    expect(refresh).toHaveBeenCalledTimes(refusal ? 0 : 1);
    expect(state()).toBeNull();
    expect(shared.outcome()).toBeNull();
  });

  it("cancel ends the attempt at once; its late end touches no newer attempt", async () => {
    const { shared, attempts, cancel, state } = setup();
    const first = shared.start()!;
    shared.cancel();
    expect(cancel).toHaveBeenCalledWith("brisal");
    expect(state()).toBeNull();
    expect(shared.outcome()).toBeNull();

    const second = shared.start()!;
    expect(state()).toEqual({ attempt: 2, phase: "opening" });
    attempts[0]!.onEvent({ backend: "brisal", kind: "browser-open" });
    attempts[0]!.result.reject("Sign-in was cancelled.");
    expect(await first).toBe("cancelled");
    expect(state()).toEqual({ attempt: 2, phase: "opening" });
    expect(shared.outcome()).toBe(second);

    attempts[1]!.result.resolve();
    expect(await second).toBe("done");
    expect(state()).toBeNull();
  });

  it("cancel without a running attempt asks nothing of the backend", () => {
    const { shared, cancel } = setup();
    shared.cancel();
    expect(cancel).not.toHaveBeenCalled();
  });
});
