// The views' shared product sign-in over a store of its own and the bridge's commands, for view tests.
import { useMemo, type ReactElement } from "react";
import { useStore } from "zustand";
import { cancelAgentSignIn, signInAgent } from "../bridge/commands";
import type { RuntimeStatus } from "../client/records";
import { createBrisalSignIn } from "../controller/brisalSignIn";
import { createAppStore } from "../store/state";
import type { SharedSignIn } from "./types";

export function sharedSignIn(refresh: () => Promise<RuntimeStatus[]>) {
  const store = createAppStore();
  const signIn = createBrisalSignIn({ store, refresh, signIn: signInAgent, cancel: cancelAgentSignIn });
  /** Draws `view` with the sign-in and its running state, drawn anew as that changes. */
  function Connected({ view }: { view: (signIn: SharedSignIn) => ReactElement }) {
    const running = useStore(store, (state) => state.brisalSignIn !== null);
    const shared = useMemo(() => ({ ...signIn, running }), [running]);
    return view(shared);
  }
  return { store, signIn, Connected, idle: { ...signIn, running: false } as SharedSignIn };
}
