// The action-link cases, shared by the unit test and the end-to-end run in the real web view. Every case is
// judged at the fixed instant NOW; local times are read in America/New_York.
import { ACTION_LINK_LIMIT, RUN_AT_WINDOW_MS } from "./actionLinks";
import type { ActionRequest, ScheduleChoice } from "./records";

// 07:00 in New York.
export const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
export const iso = (ms: number) => new Date(ms).toISOString();

export const L = "brisal-desktop://";
export const draftLink = (query: string) => `${L}automations/new?${query}`;
export const BASE = "prompt=Check+prices&notify=on";

export const acceptedLinks: [string, ActionRequest][] = [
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
  [
    `${L}settings/conversation-notifications/off`,
    { kind: "preference", setting: "conversation-notifications", enabled: false },
  ],
  [`${L}signing-key/generate`, { kind: "open-signing" }],
  [`${L}automations/current/edit`, { kind: "schedule-control", operation: "edit" }],
  [`${L}automations/current/pause`, { kind: "schedule-control", operation: "pause" }],
  [`${L}automations/current/resume`, { kind: "schedule-control", operation: "resume" }],
  [`${L}automations/current/remove`, { kind: "schedule-control", operation: "remove" }],
];

export const refusedLinks: [string, string][] = [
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
];

const settingsBase = `${L}settings/open/claude`;
const longestLink = settingsBase + "/".repeat(ACTION_LINK_LIMIT - settingsBase.length);

/** [length in UTF-16 units, link, request or undefined]. */
export const lengthLimitLinks: [number, string, ActionRequest | undefined][] = [
  [6000, longestLink, { kind: "open", target: "claude" }],
  [6001, `${longestLink}/`, undefined],
];

export const draft = (schedule: unknown, extra: Record<string, unknown> = {}) => ({
  kind: "automation-draft",
  draft: { name: "", prompt: "Check prices", schedule, notify: true, ...extra },
});

export const scheduleLink = (schedule: string) => draftLink(`${BASE}&schedule=${schedule}`);

export const draftSchedules: [string, ScheduleChoice][] = [
  ["15m", { kind: "recurring", intervalMinutes: 15 }],
  ["hourly", { kind: "recurring", intervalMinutes: 60 }],
  ["6h", { kind: "recurring", intervalMinutes: 360 }],
  ["daily-9am", { kind: "recurring", intervalMinutes: 1440 }],
  ["monitor-15m", { kind: "monitoring", intervalMinutes: 15 }],
  ["monitor-hourly", { kind: "monitoring", intervalMinutes: 60 }],
  ["monitor-6h", { kind: "monitoring", intervalMinutes: 360 }],
  ["monitor-daily-9am", { kind: "monitoring", intervalMinutes: 1440 }],
];

/** A draft whose name and prompt are escaped and padded, with an empty fragment. */
export const decodedDraft: [string, ActionRequest] = [
  draftLink("name=+Morning%20check++&prompt=%0A+Check%2Bprices+&schedule=hourly&notify=off#"),
  {
    kind: "automation-draft",
    draft: {
      name: "Morning check",
      prompt: "Check+prices",
      schedule: { kind: "recurring", intervalMinutes: 60 },
      notify: false,
    },
  },
];

export const onceLink = (runAt: string) => draftLink(`${BASE}&schedule=once&runAt=${encodeURIComponent(runAt)}`);

/** [case, runAt, the instant it is stored as]. */
export const acceptedRunAts: [string, string, string][] = [
  ["one minute ahead, UTC", iso(NOW + 60_000), iso(NOW + 60_000)],
  ["one millisecond ahead", iso(NOW + 1), iso(NOW + 1)],
  ["exactly 366 days ahead", iso(NOW + RUN_AT_WINDOW_MS), iso(NOW + RUN_AT_WINDOW_MS)],
  ["with an offset", "2025-01-15T14:30:00+02:00", "2025-01-15T12:30:00.000Z"],
  ["local time in winter", "2025-01-15T09:30", "2025-01-15T14:30:00.000Z"],
  ["local time in summer", "2025-06-01T09:00:00", "2025-06-01T13:00:00.000Z"],
  ["fraction beyond milliseconds", "2025-01-15T13:00:00.123456Z", "2025-01-15T13:00:00.123Z"],
];

export const refusedRunAts: [string, string][] = [
  ["now", iso(NOW)],
  ["in the past", iso(NOW - 60_000)],
  ["one millisecond past 366 days", iso(NOW + RUN_AT_WINDOW_MS + 1)],
  ["a date without a time", "2025-02-01"],
  ["a day that does not exist", "2025-02-30T09:00"],
  ["hour 24", "2025-01-16T24:00"],
  ["a spoken date", "tomorrow"],
  ["an engine-specific form", "Jan 16 2025 09:00"],
  ["empty", ""],
];

/** [case, query of a draft link]. */
export const refusedDraftQueries: [string, string][] = [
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
];

const face = "\u{1F600}";
const prompt4000 = face.repeat(2000);
const limitLink = (name: string, prompt: string) =>
  `${L}automations/new?schedule=hourly&notify=on&name=${name}&prompt=${prompt}`;

/** Prompt and name limits, counted after trimming: [case, link, the part of the request it must have, or undefined]. */
export const draftLimits: [string, string, object | undefined][] = [
  ["a padded prompt of 4000 units", limitLink("", `++${prompt4000}++`), { draft: { prompt: prompt4000 } }],
  ["a prompt of 4001 units", limitLink("", `${prompt4000}a`), undefined],
  ["a name of 120 units", limitLink("n".repeat(120), "p"), { draft: { name: "n".repeat(120) } }],
  ["a name of 121 units", limitLink("n".repeat(121), "p"), undefined],
];

export const controlCharacterLink = (part: string) =>
  draftLink(part.startsWith("prompt") ? `${part}&schedule=hourly&notify=on` : `${part}&${BASE}&schedule=hourly`);

/** [case, name or prompt parameter, whether the draft is accepted]. */
export const controlCharacters: [string, string, boolean][] = [
  ["a tab in the name", "name=a%09b", true],
  ["line feed and carriage return in the prompt", "prompt=a%0D%0Ab", true],
  ["U+007F in the prompt", "prompt=a%7Fb", true],
  ["U+0007 in the name", "name=a%07b", false],
  ["U+0000 in the prompt", "prompt=a%00b", false],
  ["U+000B in the prompt", "prompt=a%0Bb", false],
  ["U+001F in the name", "name=a%1Fb", false],
];

/**
 * Every case above as one list. `expect` says how the parsed request is judged against `expected`: "equal" (a
 * request, or undefined for a refusal), "match" (has at least the fields given) or "accepted" (a boolean).
 */
export interface ActionLinkCase {
  name: string;
  link: string;
  expect: "equal" | "match" | "accepted";
  expected: unknown;
}

export function actionLinkCases(): ActionLinkCase[] {
  const equal = (name: string, link: string, expected: unknown): ActionLinkCase => ({
    name,
    link,
    expect: "equal",
    expected,
  });
  return [
    ...acceptedLinks.map(([link, request]) => equal(`accepts ${link}`, link, request)),
    ...refusedLinks.map(([name, link]) => equal(`refuses ${name}`, link, undefined)),
    ...lengthLimitLinks.map(([length, link, request]) => equal(`a link of ${length} units`, link, request)),
    ...draftSchedules.map(([schedule, choice]) =>
      equal(`maps schedule ${schedule}`, scheduleLink(schedule), draft(choice)),
    ),
    equal("decodes and trims the name and the prompt", ...decodedDraft),
    ...acceptedRunAts.map(([name, runAt, stored]) =>
      equal(`accepts a one-time run ${name}`, onceLink(runAt), draft({ kind: "once", runAt: stored })),
    ),
    ...refusedRunAts.map(([name, runAt]) => equal(`refuses a one-time run ${name}`, onceLink(runAt), undefined)),
    ...refusedDraftQueries.map(([name, query]) => equal(`refuses a draft with ${name}`, draftLink(query), undefined)),
    ...draftLimits.map(([name, link, part]): ActionLinkCase =>
      part === undefined
        ? equal(`refuses ${name}`, link, undefined)
        : { name: `accepts ${name}`, link, expect: "match", expected: part },
    ),
    ...controlCharacters.map(([name, part, ok]): ActionLinkCase => ({
      name: `control characters: ${name}`,
      link: controlCharacterLink(part),
      expect: "accepted",
      expected: ok,
    })),
  ];
}
