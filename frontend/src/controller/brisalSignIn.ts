// The product account's sign-in started from the shell's views: one attempt at a time, held in the store so that
// every view shows it while it runs, whichever view started it.
import type { SigninBackend, SigninEvent } from "../client/records";
import type { AppStore } from "../store/state";
import { signInBrisal, type Refresh } from "./account";

/** How an attempt ended for the page: signed in, failed, or cancelled (by the page or by a newer attempt). */
export type BrisalSignInOutcome = "done" | "failed" | "cancelled";

export interface BrisalSignInDeps {
  store: AppStore;
  refresh: Refresh;
  signIn: (backend: SigninBackend, onEvent: (event: SigninEvent) => void) => Promise<void>;
  cancel: (backend: SigninBackend) => Promise<void>;
}

export interface BrisalSignIn {
  /** Starts an attempt; null, starting nothing, while one runs. */
  start(): Promise<BrisalSignInOutcome> | null;
  /** The running attempt's outcome, for a view shown while it runs; null when none runs. */
  outcome(): Promise<BrisalSignInOutcome> | null;
  /** Ends the running attempt at once; the backend ends its login tool. */
  cancel(): void;
}

export function createBrisalSignIn({ store, refresh, signIn, cancel }: BrisalSignInDeps): BrisalSignIn {
  let running: Promise<BrisalSignInOutcome> | null = null;
  let attempts = 0;
  const current = () => store.getState().brisalSignIn;

  return {
    start() {
      if (running) return null;
      const attempt = ++attempts;
      store.setState({ brisalSignIn: { attempt, phase: "opening" } });
      const onEvent = (event: SigninEvent) => {
        if (event.kind === "browser-open" && current()?.attempt === attempt)
          store.setState({ brisalSignIn: { attempt, phase: "browser-open" } });
      };
      const ended = (outcome: BrisalSignInOutcome): BrisalSignInOutcome => {
        if (current()?.attempt !== attempt) return "cancelled";
        running = null;
        store.setState({ brisalSignIn: null });
        return outcome;
      };
      running = signInBrisal(refresh, onEvent, signIn).then(
        () => ended("done"),
        () => ended("failed"),
      );
      return running;
    },
    outcome: () => running,
    cancel() {
      if (!current()) return;
      running = null;
      store.setState({ brisalSignIn: null });
      cancel("brisal").catch(() => {});
    },
  };
}
