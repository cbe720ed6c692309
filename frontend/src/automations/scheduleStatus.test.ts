import { describe, expect, it } from "vitest";
import type { Automation } from "../client/records";
import { describeCron, formatTime, localDateTimeValue, scheduleStatus } from "./scheduleStatus";
import { automation } from "./testFixtures";

const next = "2026-03-02T14:00:00.000Z";
const at = (iso: string) => formatTime(Date.parse(iso));

describe("scheduleStatus", () => {
  it.each<[string, Partial<Automation>, string, boolean]>([
    ["running", { lastStatus: "running" }, "Running now", false],
    ["failed", { lastStatus: "error" }, "Last run failed", false],
    ["attention with a daily cron", { lastStatus: "attention" }, "Needs attention", false],
    [
      "one-time that ran",
      { cron: "@once:2026-03-01T15:00:00.000Z", lastRun: "2026-03-01T15:00:02Z" },
      `Ran once · ${at("2026-03-01T15:00:02Z")}`,
      true,
    ],
    ["one-time pending", { cron: "@once:2026-03-01T15:00:00.000Z" }, `Once · ${at("2026-03-01T15:00:00.000Z")}`, false],
    [
      "one-time paused",
      { cron: "@once:2026-03-01T15:00:00.000Z", enabled: false },
      `Paused · ${at("2026-03-01T15:00:00.000Z")}`,
      false,
    ],
    [
      "one-time with an unreadable time",
      { cron: "@once:someday", lastRun: "2026-03-01T15:00:02Z", nextRun: null },
      "@once:someday",
      false,
    ],
    ["enabled monitor", { cron: "@monitor:0 * * * *" }, "Monitors every hour", false],
    ["paused monitor", { cron: "@monitor:*/15 * * * *", enabled: false }, "every 15 minutes · Paused", false],
    ["daily with a next run", { nextRun: next }, `every day at 9:00 AM local time · next ${at(next)}`, false],
    ["daily without a next run", { nextRun: null }, "every day at 9:00 AM local time", false],
    ["daily paused", { enabled: false }, "every day at 9:00 AM local time · Paused", false],
    ["a cron outside the presets", { cron: "0 9 * * 1-5", nextRun: null }, "0 9 * * 1-5", false],
  ])("%s", (_name, overrides, label, oneTimeFinished) => {
    expect(scheduleStatus(automation({ lastStatus: null, ...overrides }))).toEqual({ label, oneTimeFinished });
  });

  it("describes the four presets", () => {
    expect(["*/15 * * * *", "0 * * * *", "0 */6 * * *", "0 9 * * *"].map(describeCron)).toEqual([
      "every 15 minutes",
      "every hour",
      "every 6 hours",
      "every day at 9:00 AM local time",
    ]);
  });
});

describe("localDateTimeValue (America/New_York)", () => {
  it.each([
    ["winter time", "2026-01-15T14:30:00Z", "2026-01-15T09:30"],
    ["the minute before the spring change", "2026-03-08T06:59:00Z", "2026-03-08T01:59"],
    ["the minute after the spring change", "2026-03-08T07:00:00Z", "2026-03-08T03:00"],
    ["summer time", "2026-07-01T16:05:59Z", "2026-07-01T12:05"],
    ["first pass through the autumn hour", "2026-11-01T05:30:00Z", "2026-11-01T01:30"],
    ["second pass through the autumn hour", "2026-11-01T06:30:00Z", "2026-11-01T01:30"],
    ["after the autumn change", "2026-11-01T07:00:00Z", "2026-11-01T02:00"],
  ])("%s", (_name, iso, local) => {
    expect(localDateTimeValue(Date.parse(iso))).toBe(local);
  });
});
