import type { ActivityKind, RuntimeStatus } from "../client/records";
import type { BrisalSignIn } from "../controller/brisalSignIn";

/** The controller's `recordActivity`. */
export type RecordActivity = (kind: ActivityKind, title: string, detail: string) => void;

/** The runtime probe's forced refresh: the new runtime list, or the probe's failure. */
export type ProbeRefresh = () => Promise<RuntimeStatus[]>;

/** The product account's sign-in shared by the views, with whether an attempt runs. */
export interface SharedSignIn extends BrisalSignIn {
  running: boolean;
}
