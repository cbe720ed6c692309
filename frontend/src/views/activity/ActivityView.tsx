import type { ActivityRecord } from "../../client/records";

export interface ActivityViewProps {
  activity: ActivityRecord[];
}

export function ActivityView(_props: ActivityViewProps) {
  return <section data-testid="activity-view" />;
}
