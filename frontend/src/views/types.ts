import type { ActivityKind, RuntimeStatus } from "../client/records";

/** The controller's `recordActivity`. */
export type RecordActivity = (kind: ActivityKind, title: string, detail: string) => void;

/** The runtime probe's forced refresh: the new runtime list, or the probe's failure. */
export type ProbeRefresh = () => Promise<RuntimeStatus[]>;
