import type { ProbeRefresh, RecordActivity } from "../types";

/** Each request whose id is above the last one seen opens the dialog. */
export interface SigningKeyRequest {
  id: number;
  generate: boolean;
}

export interface SigningKeyDialogProps {
  request: SigningKeyRequest;
  refresh: ProbeRefresh;
  record: RecordActivity;
}

export function SigningKeyDialog(_props: SigningKeyDialogProps) {
  return null;
}
