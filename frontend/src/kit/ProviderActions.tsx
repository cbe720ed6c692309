import { useRef, useState } from "react";
import { signOutAgent } from "../bridge/commands";
import type { AgentId, RuntimeStatus, SigninBackend } from "../client/records";
import { agentLabel } from "../client/runtimes";

export const SIGN_OUT_UNCONFIRMED = "Sign-out could not be confirmed. Refresh and try again.";
export const SIGN_OUT_FAILED = "Sign-out failed. Try again.";

export interface ProviderActionsProps {
  backend: AgentId;
  authenticated: boolean;
  disabled: boolean;
  openSignIn: (backend: SigninBackend) => void;
  refresh: () => Promise<RuntimeStatus[]>;
  setError: (error: string) => void;
  setBusy: (busy: boolean) => void;
  signOut?: (backend: AgentId) => Promise<void>;
}

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : SIGN_OUT_FAILED;
}

/** The Sign in or Sign out button of one AI provider. */
export function ProviderActions(props: ProviderActionsProps) {
  const { backend, authenticated, disabled, openSignIn, refresh, setError, setBusy, signOut = signOutAgent } = props;
  const [signingOut, setSigningOut] = useState(false);
  const running = useRef(false);
  const label = agentLabel(backend);

  const runSignOut = async () => {
    if (running.current) return;
    running.current = true;
    setSigningOut(true);
    setBusy(true);
    setError("");
    try {
      await signOut(backend);
      const runtimes = await refresh();
      if (runtimes.find((runtime) => runtime.id === backend)?.authenticated !== false) throw SIGN_OUT_UNCONFIRMED;
    } catch (error) {
      setError(failureText(error));
      await refresh().catch(() => {});
    } finally {
      running.current = false;
      setSigningOut(false);
      setBusy(false);
    }
  };

  if (!authenticated) {
    return (
      <button
        type="button"
        className="button small"
        aria-label={`Sign in to ${label}`}
        disabled={disabled || signingOut}
        onClick={() => openSignIn(backend)}
      >
        Sign in
      </button>
    );
  }
  return (
    <button
      type="button"
      className="button small"
      aria-label={`Sign out of ${label}`}
      disabled={disabled || signingOut}
      onClick={() => void runSignOut()}
    >
      {signingOut ? "Signing out…" : "Sign out"}
    </button>
  );
}
