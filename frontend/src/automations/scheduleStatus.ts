// The one-line status of an automation and the words for its schedule.
import type { Automation } from "../client/records";
import { PRESET_CRONS } from "../client/scheduleCodec";

export interface ScheduleStatus {
  label: string;
  /** A one-time schedule that has already run. */
  oneTimeFinished: boolean;
}

const CRON_WORDS: Record<string, string> = {
  [PRESET_CRONS[15]]: "every 15 minutes",
  [PRESET_CRONS[60]]: "every hour",
  [PRESET_CRONS[360]]: "every 6 hours",
  [PRESET_CRONS[1440]]: "every day at 9:00 AM local time",
};

/** The words for one of the preset cron texts; any other text unchanged. */
export function describeCron(cron: string): string {
  return CRON_WORDS[cron] ?? cron;
}

/** A time in the user's locale's default date-and-time form. */
export const formatTime = (time: number | Date) => new Date(time).toLocaleString();

const ONCE = "@once:";
const MONITOR = "@monitor:";
const DOT = " · ";

/** The time of a one-time schedule, or null when the text after "@once:" does not read as a date. */
function onceTime(cron: string): number | null {
  if (!cron.startsWith(ONCE)) return null;
  const time = Date.parse(cron.slice(ONCE.length));
  return Number.isFinite(time) ? time : null;
}

export function scheduleStatus(automation: Automation): ScheduleStatus {
  const once = onceTime(automation.cron);
  const oneTimeFinished = once !== null && Boolean(automation.lastRun);
  const label = statusLabel(automation, once);
  return { label, oneTimeFinished };
}

function statusLabel(automation: Automation, once: number | null): string {
  if (automation.lastStatus === "running") return "Running now";
  if (automation.lastStatus === "error") return "Last run failed";
  if (automation.lastStatus === "attention") return "Needs attention";
  if (once !== null) {
    if (automation.lastRun) return `Ran once${DOT}${formatTime(Date.parse(automation.lastRun))}`;
    return `${automation.enabled ? "Once" : "Paused"}${DOT}${formatTime(once)}`;
  }
  if (automation.cron.startsWith(MONITOR)) {
    const words = describeCron(automation.cron.slice(MONITOR.length));
    return automation.enabled ? `Monitors ${words}` : `${words}${DOT}Paused`;
  }
  const words = describeCron(automation.cron);
  if (!automation.enabled) return `${words}${DOT}Paused`;
  return automation.nextRun ? `${words}${DOT}next ${formatTime(Date.parse(automation.nextRun))}` : words;
}

/** `time` as local YYYY-MM-DDTHH:MM for a date-and-time field, with the zone offset of that very instant. */
export function localDateTimeValue(time: number): string {
  const offset = new Date(time).getTimezoneOffset() * 60_000;
  return new Date(time - offset).toISOString().slice(0, 16);
}
