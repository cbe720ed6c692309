import type { ActivityKind, RuntimeStatus, SigninBackend } from "../client/records";

export interface OnboardingViewProps {
  runtimes: RuntimeStatus[];
  refresh: () => Promise<RuntimeStatus[]>;
  recordActivity: (kind: ActivityKind, title: string, detail: string) => void;
  openSignIn: (backend: SigninBackend) => void;
  complete: () => void;
}

export function OnboardingView(_props: OnboardingViewProps) {
  return <div className="onboarding" data-testid="onboarding" />;
}
