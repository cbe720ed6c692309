import { URL as NodeURL } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  parseActionLink,
  parseDateTime,
  registerActionHandler,
  runActionLink,
  UNSUPPORTED_ACTION,
} from "./actionLinks";
import {
  acceptedLinks,
  acceptedRunAts,
  BASE,
  controlCharacterLink,
  controlCharacters,
  decodedDraft,
  draft,
  draftLimits,
  draftLink,
  draftSchedules,
  iso,
  L,
  lengthLimitLinks,
  NOW,
  onceLink,
  refusedDraftQueries,
  refusedLinks,
  refusedRunAts,
  scheduleLink,
} from "./actionLinks.cases";
import type { ActionRequest } from "./records";

// The parser cases are shared with the run in the real web view (tests/e2e/action_links.test.mjs). The tests run
// in New York (vite.config.ts).

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => vi.useRealTimers());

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
    it.each(acceptedLinks)("accepts %s", (link, request) => {
      expect(parseActionLink(link)).toEqual(request);
    });

    it.each(refusedLinks)("refuses %s", (_, link) => {
      expect(parseActionLink(link)).toBeUndefined();
    });

    it.each(lengthLimitLinks)("accepts a link of 6000 units and refuses one of 6001: %i", (length, link, request) => {
      expect(link).toHaveLength(length);
      expect(parseActionLink(link)).toEqual(request);
    });
  });

  describe("parseActionLink: schedule drafts", () => {
    it.each(draftSchedules)("maps schedule %s", (schedule, choice) => {
      expect(parseActionLink(scheduleLink(schedule))).toEqual(draft(choice));
    });

    it("decodes and trims the name and the prompt, and reads notify", () => {
      const [link, request] = decodedDraft;
      expect(parseActionLink(link)).toEqual(request);
    });

    const once = (runAt: string) => parseActionLink(onceLink(runAt));

    it.each(acceptedRunAts)("accepts a one-time run %s", (_, runAt, expected) => {
      expect(once(runAt)).toEqual(draft({ kind: "once", runAt: expected }));
    });

    it.each(refusedRunAts)("refuses a one-time run %s", (_, runAt) => {
      expect(once(runAt)).toBeUndefined();
    });

    it.each(refusedDraftQueries)("refuses a draft with %s", (_, query) => {
      expect(parseActionLink(draftLink(query))).toBeUndefined();
    });

    it.each(draftLimits)("limits the prompt to 4000 units and the name to 120, after trimming: %s", (_, link, part) => {
      if (part === undefined) expect(parseActionLink(link)).toBeUndefined();
      else expect(parseActionLink(link)).toMatchObject(part);
    });

    it.each(controlCharacters)("control characters: %s", (_, part, ok) => {
      expect(parseActionLink(controlCharacterLink(part)) !== undefined).toBe(ok);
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
      await expect(runActionLink(`${L}settings/open/nowhere`, { conversationId: "c1" })).rejects.toThrow(
        UNSUPPORTED_ACTION,
      );
      const link = draftLink(`${BASE}&schedule=once&runAt=${iso(NOW + 60_000)}`);
      expect(parseActionLink(link)).toBeDefined();
      vi.setSystemTime(NOW + 60_000);
      await expect(runActionLink(link, { conversationId: "c1" })).rejects.toThrow(UNSUPPORTED_ACTION);
      await expect(
        runActionLink(`${L}settings/conversation-notifications/on`, { conversationId: "c1" }),
      ).rejects.toThrow("Notifications need permission");
    } finally {
      remove();
    }
  });
});
