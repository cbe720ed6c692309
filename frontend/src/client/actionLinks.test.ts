import { URL as NodeURL } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ACTION_LINK_LIMIT,
  parseActionLink,
  parseDateTime,
  registerActionHandler,
  runActionLink,
  RUN_AT_WINDOW_MS,
  UNSUPPORTED_ACTION,
} from "./actionLinks";
import type { ActionRequest } from "./records";

// 07:00 in New York, where the tests run (vite.config.ts).
const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
const iso = (ms: number) => new Date(ms).toISOString();

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => vi.useRealTimers());

const L = "brisal-desktop://";
const draftLink = (query: string) => `${L}automations/new?${query}`;
const BASE = "prompt=Check+prices&notify=on";

// The URL parsers of the page's test environment and of Node have disagreed on non-special schemes before.
describe.each([
  ["the page's URL", URL],
  ["Node's URL", NodeURL],
])("with %s", (_, implementation) => {
  beforeEach(() => {
    vi.stubGlobal("URL", implementation);
  });
  afterEach(() => vi.unstubAllGlobals());

  describe("parseActionLink: settings, signing key and schedule control", () => {
    const accepted: [string, ActionRequest][] = [
      [`${L}settings/open/brisal`, { kind: "open", target: "brisal" }],
      [`${L}settings/open/claude`, { kind: "open", target: "claude" }],
      [`${L}settings/open/codex`, { kind: "open", target: "codex" }],
      [`${L}settings/open/updates`, { kind: "open", target: "updates" }],
      [`${L}settings/open/automations`, { kind: "open", target: "automations" }],
      [`${L}settings/open/claude/`, { kind: "open", target: "claude" }],
      [`${L}settings//open/claude`, { kind: "open", target: "claude" }],
      [`${L}settings/open/claude?`, { kind: "open", target: "claude" }],
      [`${L}settings/open/claude#`, { kind: "open", target: "claude" }],
      [`BRISAL-DESKTOP://settings/open/claude`, { kind: "open", target: "claude" }],
      [`${L}settings/zoom/in`, { kind: "zoom", direction: "in" }],
      [`${L}settings/zoom/out`, { kind: "zoom", direction: "out" }],
      [`${L}settings/zoom/reset`, { kind: "zoom", direction: "reset" }],
      [`${L}settings/launch-at-login/on`, { kind: "preference", setting: "launch-at-login", enabled: true }],
      [`${L}settings/conversation-notifications/off`, { kind: "preference", setting: "conversation-notifications", enabled: false }],
      [`${L}signing-key/generate`, { kind: "open-signing" }],
      [`${L}automations/current/edit`, { kind: "schedule-control", operation: "edit" }],
      [`${L}automations/current/pause`, { kind: "schedule-control", operation: "pause" }],
      [`${L}automations/current/resume`, { kind: "schedule-control", operation: "resume" }],
      [`${L}automations/current/remove`, { kind: "schedule-control", operation: "remove" }],
    ];
    it.each(accepted)("accepts %s", (link, request) => {
      expect(parseActionLink(link)).toEqual(request);
    });

    it.each([
      ["empty", ""],
      ["not a URL", "settings/open/claude"],
      ["another scheme", "https://settings/open/claude"],
      ["no host", "brisal-desktop:settings/open/claude"],
      ["empty host", `${L}/settings/open/claude`],
      ["host in another case", `${L}Settings/open/claude`],
      ["query", `${L}settings/open/claude?x=1`],
      ["fragment", `${L}settings/open/claude#top`],
      ["user name", `${L}me@settings/open/claude`],
      ["password", `${L}me:pw@settings/open/claude`],
      ["port", `${L}settings:80/open/claude`],
      ["one segment", `${L}settings/open`],
      ["three segments", `${L}settings/open/claude/now`],
      ["percent escape in the path", `${L}settings/open/cl%61ude`],
      ["unknown target", `${L}settings/open/chatgpt`],
      ["target in another case", `${L}settings/open/Claude`],
      ["unknown direction", `${L}settings/zoom/up`],
      ["unknown preference value", `${L}settings/launch-at-login/yes`],
      ["unknown settings route", `${L}settings/theme/dark`],
      ["signing key with a trailing slash", `${L}signing-key/generate/`],
      ["signing key with a query", `${L}signing-key/generate?x`],
      ["signing key, other path", `${L}signing-key/new`],
      ["schedule control with a trailing slash", `${L}automations/current/edit/`],
      ["unknown schedule operation", `${L}automations/current/stop`],
      ["schedule control with a query", `${L}automations/current/pause?now=1`],
      ["unknown host", `${L}wallets/open/main`],
    ])("refuses %s", (_, link) => {
      expect(parseActionLink(link)).toBeUndefined();
    });

    it("accepts a link of 6000 units and refuses one of 6001", () => {
      const base = `${L}settings/open/claude`;
      const longest = base + "/".repeat(ACTION_LINK_LIMIT - base.length);
      expect(longest).toHaveLength(6000);
      expect(parseActionLink(longest)).toEqual({ kind: "open", target: "claude" });
      expect(parseActionLink(`${longest}/`)).toBeUndefined();
    });
  });


  describe("parseActionLink: schedule drafts", () => {
    const draft = (schedule: unknown, extra: Record<string, unknown> = {}) => ({
      kind: "automation-draft",
      draft: { name: "", prompt: "Check prices", schedule, notify: true, ...extra },
    });

    it.each([
      ["15m", { kind: "recurring", intervalMinutes: 15 }],
      ["hourly", { kind: "recurring", intervalMinutes: 60 }],
      ["6h", { kind: "recurring", intervalMinutes: 360 }],
      ["daily-9am", { kind: "recurring", intervalMinutes: 1440 }],
      ["monitor-15m", { kind: "monitoring", intervalMinutes: 15 }],
      ["monitor-hourly", { kind: "monitoring", intervalMinutes: 60 }],
      ["monitor-6h", { kind: "monitoring", intervalMinutes: 360 }],
      ["monitor-daily-9am", { kind: "monitoring", intervalMinutes: 1440 }],
    ])("maps schedule %s", (schedule, choice) => {
      expect(parseActionLink(draftLink(`${BASE}&schedule=${schedule}`))).toEqual(draft(choice));
    });

    it("decodes and trims the name and the prompt, and reads notify", () => {
      expect(
        parseActionLink(draftLink("name=+Morning%20check++&prompt=%0A+Check%2Bprices+&schedule=hourly&notify=off#")),
      ).toEqual({
        kind: "automation-draft",
        draft: { name: "Morning check", prompt: "Check+prices", schedule: { kind: "recurring", intervalMinutes: 60 }, notify: false },
      });
    });

    const once = (runAt: string) => parseActionLink(draftLink(`${BASE}&schedule=once&runAt=${encodeURIComponent(runAt)}`));

    it.each([
      ["one minute ahead, UTC", iso(NOW + 60_000), iso(NOW + 60_000)],
      ["one millisecond ahead", iso(NOW + 1), iso(NOW + 1)],
      ["exactly 366 days ahead", iso(NOW + RUN_AT_WINDOW_MS), iso(NOW + RUN_AT_WINDOW_MS)],
      ["with an offset", "2025-01-15T14:30:00+02:00", "2025-01-15T12:30:00.000Z"],
      ["local time in winter", "2025-01-15T09:30", "2025-01-15T14:30:00.000Z"],
      ["local time in summer", "2025-06-01T09:00:00", "2025-06-01T13:00:00.000Z"],
      ["fraction beyond milliseconds", "2025-01-15T13:00:00.123456Z", "2025-01-15T13:00:00.123Z"],
    ])("accepts a one-time run %s", (_, runAt, expected) => {
      expect(once(runAt)).toEqual(draft({ kind: "once", runAt: expected }));
    });

    it.each([
      ["now", iso(NOW)],
      ["in the past", iso(NOW - 60_000)],
      ["one millisecond past 366 days", iso(NOW + RUN_AT_WINDOW_MS + 1)],
      ["a date without a time", "2025-02-01"],
      ["a day that does not exist", "2025-02-30T09:00"],
      ["hour 24", "2025-01-16T24:00"],
      ["a spoken date", "tomorrow"],
      ["an engine-specific form", "Jan 16 2025 09:00"],
      ["empty", ""],
    ])("refuses a one-time run %s", (_, runAt) => {
      expect(once(runAt)).toBeUndefined();
    });

    it.each([
      ["once without runAt", `${BASE}&schedule=once`],
      ["once with two runAt", `${BASE}&schedule=once&runAt=${iso(NOW + 60_000)}&runAt=${iso(NOW + 120_000)}`],
      ["hourly with a runAt", `${BASE}&schedule=hourly&runAt=${iso(NOW + 60_000)}`],
      ["hourly with an empty runAt", `${BASE}&schedule=hourly&runAt=`],
      ["two names", `${BASE}&schedule=hourly&name=a&name=b`],
      ["two prompts", `${BASE}&schedule=hourly&prompt=again`],
      ["no prompt", "schedule=hourly&notify=on"],
      ["no schedule", BASE],
      ["no notify", "prompt=p&schedule=hourly"],
      ["notify in another case", "prompt=p&schedule=hourly&notify=On"],
      ["unknown schedule", `${BASE}&schedule=daily`],
      ["another key", `${BASE}&schedule=hourly&model=opus`],
      ["a fragment", `${BASE}&schedule=hourly#x`],
      ["a blank prompt", "prompt=+%20%09&schedule=hourly&notify=on"],
      ["no query", ""],
    ])("refuses a draft with %s", (_, query) => {
      expect(parseActionLink(draftLink(query))).toBeUndefined();
    });

    it("limits the prompt to 4000 units and the name to 120, after trimming", () => {
      const face = "\u{1F600}";
      const link = (name: string, prompt: string) => `${L}automations/new?schedule=hourly&notify=on&name=${name}&prompt=${prompt}`;
      const prompt4000 = face.repeat(2000);
      expect(parseActionLink(link("", `++${prompt4000}++`))).toMatchObject({ draft: { prompt: prompt4000 } });
      expect(parseActionLink(link("", `${prompt4000}a`))).toBeUndefined();
      expect(parseActionLink(link("n".repeat(120), "p"))).toMatchObject({ draft: { name: "n".repeat(120) } });
      expect(parseActionLink(link("n".repeat(121), "p"))).toBeUndefined();
    });

    it.each([
      ["a tab in the name", "name=a%09b", true],
      ["line feed and carriage return in the prompt", "prompt=a%0D%0Ab", true],
      ["U+007F in the prompt", "prompt=a%7Fb", true],
      ["U+0007 in the name", "name=a%07b", false],
      ["U+0000 in the prompt", "prompt=a%00b", false],
      ["U+000B in the prompt", "prompt=a%0Bb", false],
      ["U+001F in the name", "name=a%1Fb", false],
    ])("control characters: %s", (_, part, ok) => {
      const query = part.startsWith("prompt") ? `${part}&schedule=hourly&notify=on` : `${part}&${BASE}&schedule=hourly`;
      expect(parseActionLink(draftLink(query)) !== undefined).toBe(ok);
    });
  });
});

describe("parseDateTime", () => {
  it.each([
    ["2024-02-29T10:00Z", Date.UTC(2024, 1, 29, 10)],
    ["2025-02-29T10:00Z", undefined],
    ["2025-13-01T10:00Z", undefined],
    ["2025-01-01T10:60Z", undefined],
    ["2025-01-01T10:00:60Z", undefined],
    ["2025-01-01T10:00-0500", Date.UTC(2025, 0, 1, 15)],
    ["2025-01-01T10:00+05", Date.UTC(2025, 0, 1, 5)],
    ["2025-01-01T10:00+24:00", undefined],
    ["2025-01-01 10:00Z", undefined],
    ["2025-01-01T10:00z", undefined],
    ["0050-01-01T00:00Z", Date.parse("0050-01-01T00:00:00.000Z")],
  ])("%s", (text, expected) => {
    expect(parseDateTime(text)).toBe(expected);
  });
});

describe("action handler registry", () => {
  it("runs a link through the one installed handler with its context", async () => {
    const first = vi.fn(async () => ({ label: "first" }));
    const second = vi.fn(async (request: ActionRequest) => ({ label: `second ${request.kind}` }));
    const removeFirst = registerActionHandler(first);
    const removeSecond = registerActionHandler(second);
    removeFirst(); // no longer installed: leaves the second in place
    await expect(runActionLink(`${L}settings/zoom/in`, { conversationId: "c1", scheduleId: "a1" })).resolves.toEqual({
      label: "second zoom",
    });
    expect(second).toHaveBeenCalledWith({ kind: "zoom", direction: "in" }, { conversationId: "c1", scheduleId: "a1" });
    expect(first).not.toHaveBeenCalled();
    removeSecond();
    await expect(runActionLink(`${L}settings/zoom/in`, { conversationId: "c1" })).rejects.toThrow(UNSUPPORTED_ACTION);
  });

  it("refuses a link that does not parse at the time it runs, and passes a handler's failure through", async () => {
    const remove = registerActionHandler(async () => {
      throw new Error("Notifications need permission");
    });
    try {
      await expect(runActionLink(`${L}settings/open/nowhere`, { conversationId: "c1" })).rejects.toThrow(UNSUPPORTED_ACTION);
      const link = draftLink(`${BASE}&schedule=once&runAt=${iso(NOW + 60_000)}`);
      expect(parseActionLink(link)).toBeDefined();
      vi.setSystemTime(NOW + 60_000);
      await expect(runActionLink(link, { conversationId: "c1" })).rejects.toThrow(UNSUPPORTED_ACTION);
      await expect(runActionLink(`${L}settings/conversation-notifications/on`, { conversationId: "c1" })).rejects.toThrow(
        "Notifications need permission",
      );
    } finally {
      remove();
    }
  });
});
