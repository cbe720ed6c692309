import { ArrowRight, Check, ExternalLink, KeyRound, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cancelAgentSignIn, openBrisalSigningSetup } from "../bridge/commands";
import { isAgentId } from "../client/agents";
import { SIGNING_KEY_PREFIX } from "../client/product";
import type { ActivityKind, RuntimeStatus, SigninBackend, SigninEvent } from "../client/records";
import { saveSigningKeyAndVerify, signInBrisal } from "../controller/account";
import { AgentLogo } from "../kit/AgentLogo";
import { ProductMark } from "../kit/ProductMark";
import { ProviderActions } from "../kit/ProviderActions";
import { agentLabel, hasReadyAgent, isSigningReady } from "../client/runtimes";
import { Spinner } from "../kit/Spinner";

export const KEY_SAVE_FAILED = "That signing key couldn’t be saved. Check it and try again.";
export const KEY_PAGE_FAILED = "A new signing key couldn’t be opened. Try again.";

export type OnboardingStep = "account" | "signing" | "runtime";
const STEPS: OnboardingStep[] = ["account", "signing", "runtime"];

export interface OnboardingDeps {
  signIn: typeof signInBrisal;
  saveKey: typeof saveSigningKeyAndVerify;
  openSigningSetup: () => Promise<unknown>;
  cancel: (backend: SigninBackend) => Promise<void>;
}

const defaultDeps: OnboardingDeps = {
  signIn: signInBrisal,
  saveKey: saveSigningKeyAndVerify,
  openSigningSetup: openBrisalSigningSetup,
  cancel: cancelAgentSignIn,
};

export interface OnboardingViewProps {
  runtimes: RuntimeStatus[];
  refresh: () => Promise<RuntimeStatus[]>;
  recordActivity: (kind: ActivityKind, title: string, detail: string) => void;
  openSignIn: (backend: SigninBackend) => void;
  complete: () => void;
  deps?: OnboardingDeps;
}

const brisalEntry = (runtimes: RuntimeStatus[]) => runtimes.find((runtime) => runtime.id === "brisal");

export function firstStep(runtimes: RuntimeStatus[]): OnboardingStep {
  const brisal = brisalEntry(runtimes);
  if (brisal?.authenticated && isSigningReady(runtimes)) return "runtime";
  return brisal?.authenticated ? "signing" : "account";
}

/** The step after a change of the runtime list: back to the account when signed out, to the key when it no longer signs. */
export function stepAfterRuntimes(step: OnboardingStep, runtimes: RuntimeStatus[]): OnboardingStep {
  const brisal = brisalEntry(runtimes);
  if (!brisal?.authenticated) return step === "account" ? step : "account";
  if (!isSigningReady(runtimes) && step === "runtime") return "signing";
  return step;
}

export function OnboardingView({
  runtimes,
  refresh,
  recordActivity,
  openSignIn,
  complete,
  deps = defaultDeps,
}: OnboardingViewProps) {
  const [step, setStep] = useState<OnboardingStep>(() => firstStep(runtimes));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [signingKey, setSigningKey] = useState("");
  const [phase, setPhase] = useState<"idle" | "opening" | "browser-open">("idle");
  const attempt = useRef(0);
  const top = useRef<HTMLDivElement>(null);
  const firstRuntimes = useRef(runtimes);

  useEffect(() => {
    if (runtimes === firstRuntimes.current) return;
    setStep((current) => stepAfterRuntimes(current, runtimes));
  }, [runtimes]);

  useEffect(() => {
    top.current?.scrollTo?.({ top: 0 });
  }, [step]);

  useEffect(
    () => () => {
      attempt.current++;
      deps.cancel("brisal").catch(() => {});
    },
    [deps],
  );

  const signInAccount = async () => {
    const current = ++attempt.current;
    setBusy(true);
    setError("");
    setPhase("opening");
    const onEvent = (event: SigninEvent) => {
      if (attempt.current === current && event.kind === "browser-open") setPhase("browser-open");
    };
    try {
      await deps.signIn(refresh, onEvent);
      if (attempt.current !== current) return;
      recordActivity("brisal", "Connected Brisal account", "Account and passkey confirmed");
      setStep("signing");
    } catch {
      // The button simply returns.
    } finally {
      if (attempt.current === current) {
        setBusy(false);
        setPhase("idle");
      }
    }
  };

  const cancelAccount = () => {
    attempt.current++;
    setBusy(false);
    setError("");
    setPhase("idle");
    deps.cancel("brisal").catch(() => {});
  };

  const saveKey = async () => {
    setBusy(true);
    setError("");
    try {
      await deps.saveKey(signingKey, refresh);
      setSigningKey("");
      recordActivity("brisal", "Saved signing key", "Signing key is ready on this Mac");
      setStep("runtime");
    } catch {
      setError(KEY_SAVE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const generateKey = async () => {
    setBusy(true);
    setError("");
    try {
      await deps.openSigningSetup();
    } catch {
      setError(KEY_PAGE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const brisal = brisalEntry(runtimes);
  const number = STEPS.indexOf(step) + 1;
  const agentReady = hasReadyAgent(runtimes);
  const signingReady = isSigningReady(runtimes);

  return (
    <div className="gate-screen onboarding" data-app-drag-region ref={top} data-testid="onboarding">
      <section className="gate-card onboarding-card" aria-labelledby="onboarding-title">
        <div className="progress-dots" role="img" aria-label={`Setup step ${number} of 3`}>
          {STEPS.map((item, index) => (
            <span key={item} className={index < number ? "dot marked" : "dot"} />
          ))}
        </div>

        {step === "account" &&
          (brisal && !brisal.installed ? (
            <>
              <ProductMark size={44} className="onboarding-emblem" />
              <h1 id="onboarding-title">Installation incomplete</h1>
              <p className="onboarding-text">Reinstall Brisal Desktop to restore its bundled runtimes.</p>
              <div className="onboarding-actions">
                <button type="button" className="button primary wide" onClick={() => void refresh().catch(() => {})}>
                  <RefreshCw size={15} aria-hidden="true" /> Check again
                </button>
              </div>
            </>
          ) : (
            <>
              <ProductMark size={44} className="onboarding-emblem" />
              <h1 id="onboarding-title">Sign in to Brisal</h1>
              <div className="onboarding-actions">
                <button
                  type="button"
                  className="button primary wide"
                  disabled={busy}
                  onClick={() => void signInAccount()}
                >
                  {busy ? (
                    <>
                      <Spinner /> {phase === "browser-open" ? "Waiting for browser approval" : "Opening your browser"}
                    </>
                  ) : (
                    <>
                      Sign in <ArrowRight size={15} aria-hidden="true" />
                    </>
                  )}
                </button>
                {busy && (
                  <button type="button" className="button wide" onClick={cancelAccount}>
                    Cancel
                  </button>
                )}
              </div>
            </>
          ))}

        {step === "signing" && (
          <>
            <span className="onboarding-icon">
              <KeyRound size={22} aria-hidden="true" />
            </span>
            <h1 id="onboarding-title">Paste your signing key</h1>
            <form
              className="onboarding-form"
              onSubmit={(event) => {
                event.preventDefault();
                if (!busy && signingKey.trim() !== "") void saveKey();
              }}
            >
              <label htmlFor="signing-key" className="field-label">
                Signing key
              </label>
              <input
                id="signing-key"
                className="text-field"
                type="password"
                autoComplete="off"
                spellCheck={false}
                placeholder={`${SIGNING_KEY_PREFIX}…`}
                value={signingKey}
                onChange={(event) => setSigningKey(event.target.value)}
              />
              <div className="onboarding-actions">
                <button type="submit" className="button primary wide" disabled={busy || signingKey.trim() === ""}>
                  {busy ? <Spinner /> : <Check size={15} aria-hidden="true" />} Save signing key
                </button>
                <button type="button" className="button wide" disabled={busy} onClick={() => void generateKey()}>
                  <ExternalLink size={15} aria-hidden="true" /> {busy ? "Opening…" : "Generate another"}
                </button>
              </div>
            </form>
          </>
        )}

        {step === "runtime" && (
          <>
            <h1 id="onboarding-title">{agentReady ? "You’re ready" : "Sign in to an AI provider"}</h1>
            <ul className="provider-list">
              {runtimes
                .filter((runtime) => isAgentId(runtime.id))
                .map((runtime) => {
                  const ready = runtime.installed && runtime.authenticated;
                  return (
                    <li key={runtime.id} className="provider-row">
                      <AgentLogo backend={runtime.id} size={22} />
                      <span className="provider-name">{agentLabel(runtime.id)}</span>
                      {ready && (
                        <span className="signed-in-mark">
                          <Check size={13} aria-hidden="true" /> Signed in
                        </span>
                      )}
                      <span className="provider-action">
                        {runtime.installed ? (
                          <ProviderActions
                            backend={runtime.id as "claude" | "codex"}
                            authenticated={runtime.authenticated}
                            disabled={busy}
                            openSignIn={openSignIn}
                            refresh={refresh}
                            setError={setError}
                            setBusy={setBusy}
                          />
                        ) : (
                          <span className="muted">Unavailable</span>
                        )}
                      </span>
                    </li>
                  );
                })}
            </ul>
            <div className="onboarding-actions">
              <button
                type="button"
                className="button primary wide"
                disabled={busy || !agentReady || !signingReady}
                onClick={complete}
              >
                Open Brisal Desktop <ArrowRight size={15} aria-hidden="true" />
              </button>
              {(!agentReady || !signingReady) && (
                <button type="button" className="button wide" onClick={() => void refresh().catch(() => {})}>
                  <RefreshCw size={15} aria-hidden="true" /> Check again
                </button>
              )}
            </div>
          </>
        )}

        {step !== "account" && error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
      </section>
    </div>
  );
}
