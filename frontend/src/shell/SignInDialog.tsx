import { Check, CircleAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cancelAgentSignIn, signInAgent } from "../bridge/commands";
import type { SigninBackend, SigninEvent } from "../client/records";
import { AgentLogo } from "../kit/AgentLogo";
import { Modal } from "../kit/Modal";
import { ProductMark } from "../kit/ProductMark";
import { agentLabel } from "../client/runtimes";
import { Spinner } from "../kit/Spinner";

export const SIGN_IN_INCOMPLETE = "Sign-in wasn’t completed. Try again.";
export const CLOSE_AFTER_SUCCESS_MS = 650;

type Phase = "starting" | "browser-open" | "success" | "error";

const STATUS: Record<Exclude<Phase, "error">, string> = {
  starting: "Opening your browser",
  "browser-open": "Waiting for approval in your browser",
  success: "Signed in",
};

export interface SignInDialogDeps {
  signIn: (backend: SigninBackend, onEvent: (event: SigninEvent) => void) => Promise<void>;
  cancel: (backend: SigninBackend) => Promise<void>;
}

const defaultDeps: SignInDialogDeps = { signIn: signInAgent, cancel: cancelAgentSignIn };

export interface SignInDialogProps {
  backend: SigninBackend;
  open: boolean;
  closeSignIn: () => void;
  afterSignIn: () => Promise<void>;
  deps?: SignInDialogDeps;
}

export function SignInDialog({ open, ...props }: SignInDialogProps) {
  // A fresh dialog per opening and backend, so no phase carries over.
  return open ? <OpenSignInDialog key={props.backend} {...props} /> : null;
}

function OpenSignInDialog({ backend, closeSignIn, afterSignIn, deps = defaultDeps }: Omit<SignInDialogProps, "open">) {
  const [phase, setPhase] = useState<Phase>("starting");
  const [message, setMessage] = useState("");
  const attempt = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const label = agentLabel(backend);

  const start = () => {
    const current = ++attempt.current;
    const isCurrent = () => attempt.current === current;
    setPhase("starting");
    setMessage("");
    deps
      .signIn(backend, (event) => {
        if (!isCurrent()) return;
        if (event.kind === "starting") setPhase("starting");
        else if (event.kind === "browser-open") setPhase("browser-open");
        else if (event.kind === "done") setPhase("success");
        else if (event.kind === "error") {
          setPhase("error");
          setMessage(event.message || SIGN_IN_INCOMPLETE);
        }
      })
      .then(
        async () => {
          if (!isCurrent()) return;
          setPhase("success");
          await afterSignIn();
          timer.current = setTimeout(() => {
            if (isCurrent()) closeSignIn();
          }, CLOSE_AFTER_SUCCESS_MS);
        },
        (error: unknown) => {
          if (!isCurrent()) return;
          setPhase("error");
          setMessage(typeof error === "string" && error ? error : SIGN_IN_INCOMPLETE);
        },
      );
  };

  useEffect(() => {
    start();
    return () => {
      // Closing for any reason makes the attempt stale and cancels the backend's sign-in.
      attempt.current++;
      clearTimeout(timer.current);
      deps.cancel(backend).catch(() => {});
    };
    // One attempt per opening; "Try again" starts the next.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <Modal
      open
      close={closeSignIn}
      labelledBy="signin-title"
      layer="signin"
      className="signin-dialog"
      testId="signin-dialog"
    >
      {backend === "brisal" ? <ProductMark size={40} /> : <AgentLogo backend={backend} size={32} frame={56} />}
      <h2 id="signin-title">Sign in to {label}</h2>
      <p className={`signin-status phase-${phase}`} role="status" aria-live="polite">
        {phase === "error" ? (
          <>
            <CircleAlert size={15} aria-hidden="true" /> {message}
          </>
        ) : (
          <>
            {phase === "success" ? <Check size={15} aria-hidden="true" /> : <Spinner />} {STATUS[phase]}
          </>
        )}
      </p>
      <div className="dialog-actions">
        {phase === "error" && (
          <>
            <button type="button" className="button" onClick={closeSignIn}>
              Close
            </button>
            <button type="button" className="button primary" onClick={start}>
              Try again
            </button>
          </>
        )}
        {(phase === "starting" || phase === "browser-open") && (
          <button type="button" className="button" onClick={closeSignIn}>
            Cancel
          </button>
        )}
      </div>
    </Modal>
  );
}
