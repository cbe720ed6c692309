import { describe, expect, it } from "vitest";
import type { AutomationRunRecord, Conversation, ConversationMessage } from "../client/records";
import { mergeRunHistory, RUN_WITHOUT_RESPONSE } from "./runHistoryMerge";
import { automation, conversation, NOW } from "./testFixtures";

const run = (overrides: Partial<AutomationRunRecord>): AutomationRunRecord => ({
  turnId: "t1",
  at: "2026-03-01T09:00:00Z",
  status: "success",
  output: "Done",
  ...overrides,
});
const streaming = (scheduleRunId: string): ConversationMessage => ({
  id: "m1",
  role: "assistant",
  text: "partial",
  status: "streaming",
  scheduleRunId,
});
const bound = (overrides: Partial<Conversation> = {}) => conversation({ automationId: "a1", ...overrides });

describe("mergeRunHistory", () => {
  it.each<[string, Conversation[], AutomationRunRecord[], Partial<ConversationMessage>[]]>([
    [
      "a finished run patches its streaming message",
      [bound({ messages: [streaming("t1")] })],
      [run({})],
      [{ id: "m1", text: "Done", status: "complete" }],
    ],
    [
      "an error run marks it failed",
      [bound({ messages: [streaming("t1")] })],
      [run({ status: "error", output: "Boom" })],
      [{ id: "m1", text: "Boom", status: "error" }],
    ],
    [
      "a run without output keeps the streamed text",
      [bound({ messages: [streaming("t1")] })],
      [run({ output: null })],
      [{ id: "m1", text: "partial", status: "complete" }],
    ],
    [
      "a still running run patches nothing",
      [bound({ messages: [streaming("t1")] })],
      [run({ status: "running" as never })],
      [{ id: "m1", status: "streaming" }],
    ],
    [
      "a new run becomes a message",
      [bound()],
      [run({})],
      [{ id: "scheduled:t1", scheduleRunId: "t1", scheduleActionId: "a1", text: "Done", status: "complete" }],
    ],
    [
      "a run interrupted by a quit, recorded with its turn id at the next start, stays the one message of its turn",
      [
        bound({
          messages: [
            {
              ...streaming("t1"),
              text: "This turn was interrupted when Brisal Desktop closed.",
              status: "error",
              turnId: "t1",
            },
          ],
        }),
      ],
      [run({ status: "error", output: "Interrupted when Brisal Desktop closed." })],
      [{ id: "m1", text: "This turn was interrupted when Brisal Desktop closed.", status: "error" }],
    ],
    [
      "a run without a turn id is keyed by its time",
      [bound()],
      [run({ turnId: null, output: "" })],
      [{ id: "scheduled:2026-03-01T09:00:00Z", scheduleRunId: "a1:2026-03-01T09:00:00Z", text: RUN_WITHOUT_RESPONSE }],
    ],
  ])("%s", (_name, conversations, runs, expected) => {
    const merged = mergeRunHistory(conversations, [automation({ recentRuns: runs })], NOW);
    expect(merged[0]!.messages).toHaveLength(expected.length);
    expected.forEach((message, index) => expect(merged[0]!.messages[index]).toMatchObject(message));
    expect(merged[0]!.unread).toBeUndefined();
  });

  it("leaves the message of a run whose turn the page applies to that turn, and keeps nothing else from it", () => {
    const conversations = [bound({ messages: [streaming("t1")] })];
    const automations = [automation({ recentRuns: [run({})] })];
    expect(mergeRunHistory(conversations, automations, NOW, new Set(["t1"]))).toBe(conversations);
    expect(mergeRunHistory(conversations, automations, NOW, new Set(["t2"]))[0]!.messages[0]).toMatchObject({
      text: "Done",
      status: "complete",
    });
  });

  it("returns the same list when nothing changed, also on a second merge", () => {
    const automations = [automation({ recentRuns: [run({ turnId: null })], sessionId: "s1" })];
    const once = mergeRunHistory([bound()], automations, NOW);
    expect(once[0]!.sessionId).toBe("s1");
    expect(mergeRunHistory(once, automations, NOW)).toBe(once);
  });

  it("a live placeholder carrying the turn id is patched, not duplicated", () => {
    const merged = mergeRunHistory(
      [bound({ messages: [streaming("t1")] })],
      [automation({ recentRuns: [run({})] })],
      NOW,
    );
    expect(merged[0]!.messages.map((m) => m.id)).toEqual(["m1"]);
  });

  it("an automation without its conversation gets a new one first in the list", () => {
    const other = conversation({ id: "other" });
    const runs = [run({ turnId: "t1", output: "one" }), run({ turnId: "t2", output: "two" })];
    const merged = mergeRunHistory(
      [other],
      [automation({ conversationId: "c9", effort: null, recentRuns: runs })],
      NOW,
    );
    expect(merged.map((c) => c.id)).toEqual(["c9", "other"]);
    expect(merged[0]).toMatchObject({
      title: "Morning check",
      backend: "claude",
      effort: "medium",
      automationId: "a1",
      updatedAt: NOW,
    });
    expect(merged[0]!.messages.map((m) => m.text)).toEqual(["one", "two"]);
  });

  it("binds an existing conversation and keeps its own fields", () => {
    const own = conversation({ title: "Mine", backend: "codex", sessionId: "own", updatedAt: 5 });
    const merged = mergeRunHistory([own], [automation({ sessionId: "theirs" })], NOW);
    expect(merged[0]).toMatchObject({
      title: "Mine",
      backend: "codex",
      sessionId: "own",
      automationId: "a1",
      updatedAt: 5,
    });
  });
});
