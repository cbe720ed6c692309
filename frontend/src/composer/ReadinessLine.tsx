import { ShieldCheck } from "lucide-react";
import type { AgentId, RuntimeStatus } from "../client/records";
import { agentLabel, isAgentReady } from "../client/runtimes";
import { BRISAL_SIGN_IN_NEEDED, SIGN_IN_TO } from "./texts";

export interface ReadinessLineProps {
  backend: AgentId;
  runtimes: readonly RuntimeStatus[];
  onSignIn: (backend: AgentId) => void;
}

export function ReadinessLine({ backend, runtimes, onSignIn }: ReadinessLineProps) {
  if (!isAgentReady(runtimes, backend)) {
    return (
      <button type="button" className="readiness readiness-button" onClick={() => onSignIn(backend)}>
        <ShieldCheck size={14} aria-hidden />
        {SIGN_IN_TO + agentLabel(backend)}
      </button>
    );
  }
  if (runtimes.find((runtime) => runtime.id === "brisal")?.authenticated) return null;
  return (
    <span className="readiness readiness-note" data-testid="readiness-note">
      <ShieldCheck size={14} aria-hidden />
      {BRISAL_SIGN_IN_NEEDED}
    </span>
  );
}
