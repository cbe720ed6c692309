import type { CredentialType, RuntimeStatus } from "../../client/records";
import type { ProbeRefresh, RecordActivity } from "../types";

export interface CredentialsViewProps {
  /** The product's runtime entry, or null when the probe has none. */
  brisal: RuntimeStatus | null;
  refresh: ProbeRefresh;
  record: RecordActivity;
  onUseCredential: (name: string, kind: CredentialType | string) => void;
  onWalletAccessChanged: () => void;
}

export function CredentialsView(_props: CredentialsViewProps) {
  return <section data-testid="credentials-view" />;
}
