import { describe, expect, it } from "vitest";
import { decodeSchedule, encodeSchedule, PRESET_CRONS, SCHEDULE_PRESETS } from "./scheduleCodec";
import type { ScheduleChoice, ScheduleInterval } from "./records";

const intervals = [15, 60, 360, 1440] as ScheduleInterval[];

describe("schedule codec", () => {
  it("offers the presets in order", () => {
    expect(SCHEDULE_PRESETS.map((preset) => `${preset.value}:${preset.label}`)).toEqual([
      "once:Once",
      "15:Every 15 minutes",
      "60:Every hour",
      "360:Every 6 hours",
      "1440:Daily at 9 AM",
    ]);
  });

  const choices: [ScheduleChoice, string][] = [
    [{ kind: "once", runAt: "2026-03-01T09:00:00.000Z" }, "@once:2026-03-01T09:00:00.000Z"],
    [{ kind: "once", runAt: "" }, "@once:"],
    ...intervals.flatMap((intervalMinutes): [ScheduleChoice, string][] => [
      [{ kind: "recurring", intervalMinutes }, PRESET_CRONS[intervalMinutes]],
      [{ kind: "monitoring", intervalMinutes }, `@monitor:${PRESET_CRONS[intervalMinutes]}`],
    ]),
  ];

  it.each(choices)("%j encodes as %j and decodes back", (choice, cron) => {
    expect(encodeSchedule(choice)).toBe(cron);
    expect(decodeSchedule(cron)).toEqual(choice);
  });

  it("decodes the daily monitor", () => {
    expect(decodeSchedule("@monitor:0 9 * * *")).toEqual({ kind: "monitoring", intervalMinutes: 1440 });
  });

  it.each([
    "0 9 * * 1-5",
    " 0 9 * * *",
    "0 9 * * * ",
    "0  9 * * *",
    "@monitor:@monitor:0 9 * * *",
    "@monitor:",
    "@daily",
    "",
    "15",
  ])("refuses %j", (cron) => {
    expect(() => decodeSchedule(cron)).toThrow("Unsupported schedule");
  });
});
