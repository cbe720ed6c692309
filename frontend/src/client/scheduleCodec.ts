// The schedule editor's choices and the automation schedule texts they stand for.
import type { ScheduleChoice, ScheduleInterval } from "./records";

export const SCHEDULE_PRESETS = [
  { value: "once", label: "Once" },
  { value: "15", label: "Every 15 minutes" },
  { value: "60", label: "Every hour" },
  { value: "360", label: "Every 6 hours" },
  { value: "1440", label: "Daily at 9 AM" },
] as const;

export const PRESET_CRONS: Readonly<Record<ScheduleInterval, string>> = {
  15: "*/15 * * * *",
  60: "0 * * * *",
  360: "0 */6 * * *",
  1440: "0 9 * * *",
};

export const UNSUPPORTED_SCHEDULE = "Unsupported schedule";

const ONCE_PREFIX = "@once:";
const MONITOR_PREFIX = "@monitor:";

export function encodeSchedule(choice: ScheduleChoice): string {
  if (choice.kind === "once") return ONCE_PREFIX + choice.runAt;
  const cron = PRESET_CRONS[choice.intervalMinutes];
  return choice.kind === "monitoring" ? MONITOR_PREFIX + cron : cron;
}

/** The choice a schedule text stands for; only the preset forms are understood, written exactly. */
export function decodeSchedule(cron: string): ScheduleChoice {
  if (cron.startsWith(ONCE_PREFIX)) return { kind: "once", runAt: cron.slice(ONCE_PREFIX.length) };
  const monitoring = cron.startsWith(MONITOR_PREFIX);
  const rest = monitoring ? cron.slice(MONITOR_PREFIX.length) : cron;
  const interval = (Object.keys(PRESET_CRONS) as `${ScheduleInterval}`[]).find(
    (minutes) => PRESET_CRONS[Number(minutes) as ScheduleInterval] === rest,
  );
  if (interval === undefined) throw new Error(UNSUPPORTED_SCHEDULE);
  return { kind: monitoring ? "monitoring" : "recurring", intervalMinutes: Number(interval) as ScheduleInterval };
}
