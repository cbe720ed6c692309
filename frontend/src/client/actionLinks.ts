// The in-chat action links (brisal-desktop://host/path?query) and their single dispatch point.
import type {
  ActionContext,
  ActionRequest,
  ActionResult,
  OpenTarget,
  PreferenceSetting,
  ScheduleChoice,
  ScheduleOperation,
  ZoomDirection,
} from "./records";

export const ACTION_LINK_LIMIT = 6000;
export const DRAFT_NAME_LIMIT = 120;
export const DRAFT_PROMPT_LIMIT = 4000;
export const RUN_AT_WINDOW_MS = 31_622_400_000; // 366 days
export const UNSUPPORTED_ACTION = "Unsupported Brisal Desktop action";

const OPEN_TARGETS: readonly OpenTarget[] = ["brisal", "claude", "codex", "updates", "automations"];
const ZOOM_DIRECTIONS: readonly ZoomDirection[] = ["in", "out", "reset"];
const PREFERENCES: readonly PreferenceSetting[] = ["launch-at-login", "conversation-notifications"];
const SCHEDULE_OPERATIONS: readonly ScheduleOperation[] = ["edit", "pause", "resume", "remove"];

const LINK_SCHEDULES: Readonly<Record<string, ScheduleChoice | "once">> = {
  once: "once",
  "15m": { kind: "recurring", intervalMinutes: 15 },
  hourly: { kind: "recurring", intervalMinutes: 60 },
  "6h": { kind: "recurring", intervalMinutes: 360 },
  "daily-9am": { kind: "recurring", intervalMinutes: 1440 },
  "monitor-15m": { kind: "monitoring", intervalMinutes: 15 },
  "monitor-hourly": { kind: "monitoring", intervalMinutes: 60 },
  "monitor-6h": { kind: "monitoring", intervalMinutes: 360 },
  "monitor-daily-9am": { kind: "monitoring", intervalMinutes: 1440 },
};

const DRAFT_KEYS = new Set(["name", "prompt", "schedule", "runAt", "notify"]);
// Tab, line feed and carriage return are allowed.
const CONTROL_CHARACTER = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/;

const includes = <T extends string>(list: readonly T[], value: string): value is T =>
  (list as readonly string[]).includes(value);

/** Neither a query nor a fragment; a lone "?" or "#" counts as neither. */
const bare = (url: URL) => url.search === "" && url.hash === "";

function settingsRoute(url: URL): ActionRequest | undefined {
  if (url.host !== "settings" || !bare(url)) return undefined;
  const segments = url.pathname.split("/").filter((segment) => segment !== "");
  if (segments.length !== 2) return undefined;
  const [first, second] = segments as [string, string];
  if (first === "open" && includes(OPEN_TARGETS, second)) return { kind: "open", target: second };
  if (first === "zoom" && includes(ZOOM_DIRECTIONS, second)) return { kind: "zoom", direction: second };
  if (includes(PREFERENCES, first) && (second === "on" || second === "off")) {
    return { kind: "preference", setting: first, enabled: second === "on" };
  }
  return undefined;
}

function signingKeyRoute(url: URL): ActionRequest | undefined {
  return url.host === "signing-key" && url.pathname === "/generate" && bare(url) ? { kind: "open-signing" } : undefined;
}

function automationDraftRoute(url: URL, now: number): ActionRequest | undefined {
  if (url.host !== "automations" || url.pathname !== "/new" || url.hash !== "") return undefined;
  const query = new URLSearchParams(url.search);
  for (const key of query.keys()) if (!DRAFT_KEYS.has(key)) return undefined;
  const one = (key: string) => {
    const values = query.getAll(key);
    return values.length === 1 ? values[0] : undefined;
  };
  const prompt = one("prompt")?.trim();
  const scheduleText = one("schedule");
  const notify = one("notify");
  const names = query.getAll("name");
  if (prompt === undefined || scheduleText === undefined || notify === undefined || names.length > 1) return undefined;
  const name = (names[0] ?? "").trim();

  const mapped = Object.hasOwn(LINK_SCHEDULES, scheduleText) ? LINK_SCHEDULES[scheduleText] : undefined;
  if (mapped === undefined) return undefined;
  const runAts = query.getAll("runAt");
  let schedule: ScheduleChoice;
  if (mapped === "once") {
    if (runAts.length !== 1) return undefined;
    const instant = parseDateTime(runAts[0]!);
    if (instant === undefined || instant <= now || instant > now + RUN_AT_WINDOW_MS) return undefined;
    schedule = { kind: "once", runAt: new Date(instant).toISOString() };
  } else {
    if (runAts.length !== 0) return undefined;
    schedule = mapped;
  }

  if (name.length > DRAFT_NAME_LIMIT || prompt === "" || prompt.length > DRAFT_PROMPT_LIMIT) return undefined;
  if (CONTROL_CHARACTER.test(name) || CONTROL_CHARACTER.test(prompt)) return undefined;
  if (notify !== "on" && notify !== "off") return undefined;
  return { kind: "automation-draft", draft: { name, prompt, schedule, notify: notify === "on" } };
}

function scheduleControlRoute(url: URL): ActionRequest | undefined {
  if (url.host !== "automations" || !bare(url)) return undefined;
  const match = /^\/current\/([a-z]+)$/.exec(url.pathname);
  const operation = match?.[1];
  return operation !== undefined && includes(SCHEDULE_OPERATIONS, operation)
    ? { kind: "schedule-control", operation }
    : undefined;
}

/** The request an action link stands for, or undefined when the text is not a valid action link. */
export function parseActionLink(text: string, now = Date.now()): ActionRequest | undefined {
  if (text.length === 0 || text.length > ACTION_LINK_LIMIT) return undefined;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== "brisal-desktop:" || url.username !== "" || url.password !== "" || url.port !== "") {
    return undefined;
  }
  return settingsRoute(url) ?? signingKeyRoute(url) ?? automationDraftRoute(url, now) ?? scheduleControlRoute(url);
}

// An ISO 8601 date-time: date, "T", hours and minutes, optional seconds and fraction, optional zone.
const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(?:(Z)|([+-])(\d{2})(?::?(\d{2}))?)?$/;

/**
 * The instant an ISO 8601 date-time names, in milliseconds; local time when it has no zone. Undefined for any
 * other text, and for a date or time that does not exist (30 February, 24:00).
 */
export function parseDateTime(text: string): number | undefined {
  const match = DATE_TIME.exec(text);
  if (!match) return undefined;
  const [, y, mo, d, h, mi, s, fraction, zulu, sign, offsetHours, offsetMinutes] = match;
  const year = Number(y);
  const month = Number(mo);
  const day = Number(d);
  const hour = Number(h);
  const minute = Number(mi);
  const second = Number(s ?? "0");
  const millisecond = Number((fraction ?? "").padEnd(3, "0").slice(0, 3));
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return undefined;
  const calendar = new Date(0);
  calendar.setUTCFullYear(year, month - 1, day);
  if (calendar.getUTCFullYear() !== year || calendar.getUTCMonth() !== month - 1 || calendar.getUTCDate() !== day) {
    return undefined;
  }
  if (zulu === undefined && sign === undefined) {
    const local = new Date(0);
    local.setFullYear(year, month - 1, day);
    local.setHours(hour, minute, second, millisecond);
    return local.getTime();
  }
  let offset = 0;
  if (sign !== undefined) {
    const oh = Number(offsetHours);
    const om = Number(offsetMinutes ?? "0");
    if (oh > 23 || om > 59) return undefined;
    offset = (sign === "+" ? 1 : -1) * (oh * 60 + om) * 60_000;
  }
  calendar.setUTCHours(hour, minute, second, millisecond);
  return calendar.getTime() - offset;
}

export type ActionHandler = (request: ActionRequest, context: ActionContext) => Promise<ActionResult>;

let installedHandler: ActionHandler | undefined;

/** Installs the one handler (replacing any other); the returned operation removes it if it is still installed. */
export function registerActionHandler(handler: ActionHandler): () => void {
  installedHandler = handler;
  return () => {
    if (installedHandler === handler) installedHandler = undefined;
  };
}

/** Parses `text` now and hands the request to the installed handler. */
export async function runActionLink(text: string, context: ActionContext): Promise<ActionResult> {
  const request = parseActionLink(text);
  const handler = installedHandler;
  if (request === undefined || handler === undefined) throw new Error(UNSUPPORTED_ACTION);
  return handler(request, context);
}
