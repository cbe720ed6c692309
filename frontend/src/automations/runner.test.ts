import { describe, expect, it } from "vitest";
import { automationsToStart, MAX_RUNS_IN_PROGRESS, RESTART_SPACING_MS, type RunnerInput } from "./runner";
import { automation, conversation, NOW } from "./testFixtures";

const three = [
  automation({ id: "a1", conversationId: "c1" }),
  automation({ id: "a2", conversationId: "c2" }),
  automation({ id: "a3", conversationId: "c3" }),
];

function input(overrides: Partial<RunnerInput> = {}): RunnerInput {
  return {
    automations: [automation()],
    conversations: ["c1", "c2", "c3"].map((id) => conversation({ id })),
    running: {},
    queue: [],
    isSignedIn: () => true,
    inProgress: [],
    lastStart: {},
    now: NOW,
    ...overrides,
  };
}

const ids = (picked: { id: string }[]) => picked.map((a) => a.id);

describe("automationsToStart", () => {
  it("pins the real limits", () => {
    expect(MAX_RUNS_IN_PROGRESS).toBe(2);
    expect(RESTART_SPACING_MS).toBe(10_000);
  });

  it.each<[string, Partial<RunnerInput>, string[]]>([
    ["three due: the first two start", { automations: three }, ["a1", "a2"]],
    ["one in progress: one more starts", { automations: three, inProgress: ["a1"] }, ["a2"]],
    ["two in progress: none starts", { automations: three, inProgress: ["a1", "a2"] }, []],
    [
      "the third starts once one has ended",
      { automations: three, inProgress: ["a2"], lastStart: { a1: NOW - 60_000, a2: NOW - 60_000 } },
      ["a1"],
    ],
    ["started 5 s ago and still due", { lastStart: { a1: NOW - 5_000 } }, []],
    ["started 10 s ago", { lastStart: { a1: NOW - 10_000 } }, ["a1"]],
    ["queued message waits", { queue: [{ id: "q", conversationId: "c1", prompt: "x", attachments: [] }] }, []],
    ["running turn waits", { running: { c1: "turn" } }, []],
    ["agent signed out", { isSignedIn: (backend) => backend !== "claude" }, []],
    ["conversation missing", { conversations: [conversation({ id: "other" })] }, []],
    ["not yet due", { automations: [automation({ nextRun: new Date(NOW + 1000).toISOString() })] }, []],
    ["disabled", { automations: [automation({ enabled: false })] }, []],
    ["reported running", { automations: [automation({ lastStatus: "running" })] }, []],
    ["no next run", { automations: [automation({ nextRun: null })] }, []],
    [
      "falls back to its own id as conversation",
      { automations: [automation({ id: "c2", conversationId: null })] },
      ["c2"],
    ],
  ])("%s", (_name, overrides, expected) => {
    expect(ids(automationsToStart(input(overrides)))).toEqual(expected);
  });
});
