// The read-only list of the page's activity records, newest first.
import { CircleAlert, Clock, MessageSquare } from "lucide-react";
import { memo } from "react";
import { EmptyState } from "../../kit/EmptyState";
import type { ActivityRecord } from "../../client/records";
import { PageSurface } from "../../frame/PageSurface";
import { ProductMark } from "../../kit/ProductMark";
import "../views.css";

export const ACTIVITY_TEXTS = {
  title: "Activity",
  emptyTitle: "No activity yet",
  emptyText: "Completed work will appear here.",
} as const;

export interface ActivityViewProps {
  activity: ActivityRecord[];
}

function KindIcon({ kind }: { kind: ActivityRecord["kind"] }) {
  if (kind === "error") return <CircleAlert size={17} aria-hidden />;
  if (kind === "automation") return <Clock size={17} aria-hidden />;
  if (kind === "brisal") return <ProductMark size={18} />;
  return <MessageSquare size={17} aria-hidden />;
}

/** The record's creation time, or null when the stored value is not a valid time. */
function createdTime(record: ActivityRecord): Date | null {
  const time = typeof record.createdAt === "number" ? new Date(record.createdAt) : null;
  return time && Number.isFinite(time.getTime()) ? time : null;
}

const ActivityRow = memo(function ActivityRow({ record }: { record: ActivityRecord }) {
  const time = createdTime(record);
  return (
    <li className={`activity-row kind-${record.kind}`}>
      <span className="view-tile">
        <KindIcon kind={record.kind} />
      </span>
      <span className="view-row-text">
        <strong>{record.title}</strong>
        <span>{record.detail}</span>
      </span>
      {time ? (
        <time className="activity-time" dateTime={time.toISOString()}>
          {time.toLocaleString()}
        </time>
      ) : null}
    </li>
  );
});

export function ActivityView({ activity }: ActivityViewProps) {
  const shown = activity.filter((record) => record.kind !== "tool");
  return (
    <PageSurface title={ACTIVITY_TEXTS.title}>
      <div className="view-body" data-testid="activity-view">
        {shown.length === 0 ? (
          <EmptyState icon={Clock} title={ACTIVITY_TEXTS.emptyTitle} description={ACTIVITY_TEXTS.emptyText} />
        ) : (
          <ul className="view-list">
            {shown.map((record) => (
              <ActivityRow key={record.id} record={record} />
            ))}
          </ul>
        )}
      </div>
    </PageSurface>
  );
}
