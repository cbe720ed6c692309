import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeTransport } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import type { Automation, Conversation, SaveAutomationInput } from "../client/records";
import { createAutomationSide, MANAGE_LABELS, scheduleName, type AutomationHostState } from "./automationSide";
import { automation, conversation, NOW } from "./testFixtures";

let fake: FakeTransport;
let restore: () => void;
beforeEach(() => {
  fake = new FakeTransport();
  restore = setTransport(fake);
});
afterEach(() => restore());

function setup(hostOverrides: Partial<AutomationHostState> = {}, automations: Automation[] = [automation()]) {
  const state: AutomationHostState = {
    conversations: [conversation({ automationId: "a1" })],
    activeId: "c1",
    view: "chat",
    running: {},
    queue: [],
    runtimes: [],
    booting: false,
    documentsLoaded: true,
    onboarding: false,
    signInBackend: null,
    signingOut: false,
    chatNotifications: true,
    ...hostOverrides,
  };
  const turns = new Map<string, ReturnType<typeof deferred<void>>>();
  const records: string[][] = [];
  const host = {
    state: () => state,
    setConversations: (update: (list: Conversation[]) => Conversation[]) => {
      state.conversations = update(state.conversations);
    },
    isSignedIn: () => true,
    runTurn: vi.fn((_conversationId: string, _prompt: string, automationId: string) => {
      const turn = deferred<void>();
      turns.set(automationId, turn);
      return turn.promise;
    }),
    recordActivity: (kind: string, title: string, detail: string) => void records.push([kind, title, detail]),
    refreshNativeSessions: vi.fn(async () => {}),
    now: () => NOW,
  };
  fake.answer("list_automations", () => automations);
  const side = createAutomationSide(host);
  return { side, state, host, turns, records };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("runner", () => {
  it("starts two of three due automations once, and the third when one ends", async () => {
    const list = ["1", "2", "3"].map((n) => automation({ id: `a${n}`, conversationId: `c${n}` }));
    const { side, host, turns } = setup({ conversations: ["c1", "c2", "c3"].map((id) => conversation({ id })) }, list);
    await side.loadAutomations();
    side.evaluateRunner();
    side.evaluateRunner(); // an effect running twice
    expect(host.runTurn.mock.calls.map((call) => call[2])).toEqual(["a1", "a2"]);
    expect(host.runTurn).toHaveBeenCalledWith("c1", "Check my portfolio", "a1");
    expect(side.store.getState().runsInProgress).toEqual(["a1", "a2"]);

    turns.get("a1")!.reject("This scheduled message is no longer due.");
    await flush();
    expect(side.store.getState().runsInProgress).toEqual(["a2"]);
    expect(side.store.getState().runnerTick).toBe(1);
    side.evaluateRunner();
    expect(host.runTurn.mock.calls.map((call) => call[2])).toEqual(["a1", "a2", "a3"]);
  });

  it.each<[string, Partial<AutomationHostState>]>([
    ["booting", { booting: true }],
    ["documents not loaded", { documentsLoaded: false }],
    ["onboarding", { onboarding: true }],
    ["sign-in dialog open", { signInBackend: "claude" }],
    ["signing out", { signingOut: true }],
  ])("does nothing while %s", async (_name, overrides) => {
    const { side, host } = setup(overrides);
    await side.loadAutomations();
    side.evaluateRunner();
    expect(host.runTurn).not.toHaveBeenCalled();
  });
});

describe("automation events and loading", () => {
  it("due ticks the runner, running marks the automation, done reloads and refreshes histories", async () => {
    const { side, host } = setup();
    await side.loadAutomations();
    side.handleAutomationEvent({ id: "a1", status: "due" });
    expect(side.store.getState().runnerTick).toBe(1);
    side.handleAutomationEvent({ id: "a1", status: "running" });
    expect(side.store.getState().automations[0]!.lastStatus).toBe("running");
    side.handleAutomationEvent({ id: "a1", status: "done" });
    await flush();
    expect(fake.callsOf("list_automations")).toHaveLength(2);
    expect(host.refreshNativeSessions).toHaveBeenCalled();
  });

  it("a load that began before a save cannot put the older list back", async () => {
    const { side } = setup({}, []);
    await side.loadAutomations();
    side.openSchedule();
    const slow = deferred<Automation[]>();
    fake.answer("list_automations", () => slow.promise);
    fake.answer("save_automation", () => automation());
    const load = side.loadAutomations();
    await side.saveSchedule({ prompt: "x", schedule: { kind: "recurring", intervalMinutes: 60 } });
    slow.resolve([]);
    await load;
    expect(side.store.getState().automations.map((a) => a.id)).toEqual(["a1"]);
  });

  it("a failed load shows its text and passes the failure on", async () => {
    const { side } = setup();
    fake.answer("list_automations", () => {
      throw "backend down";
    });
    await expect(side.loadAutomations()).rejects.toBe("backend down");
    expect(side.store.getState()).toMatchObject({ automationsLoaded: true, automationsError: "Automations couldn’t be loaded. Try again." });
  });

  it("merges run history into the conversations after a load", async () => {
    const { side, state } = setup({}, [automation({ recentRuns: [{ turnId: "t9", at: "x", status: "success", output: "Hi" }] })]);
    await side.loadAutomations();
    expect(state.conversations[0]!.messages.map((m) => m.id)).toEqual(["scheduled:t9"]);
  });
});

describe("manageSchedule", () => {
  const context = { conversationId: "c1", scheduleId: "a1" };
  it.each<[string, Parameters<typeof setup>, string, Parameters<ReturnType<typeof createAutomationSide>["manageSchedule"]>, string]>([
    ["wrong view", [{ view: "automations" }], "", ["pause", context, "chat"], MANAGE_LABELS.openFirst],
    ["not the active conversation", [{ activeId: "c2", conversations: [conversation({ id: "c2" }), conversation()] }], "", ["edit", context, "chat"], MANAGE_LABELS.openFirst],
    ["no schedule id", [{}], "", ["pause", { conversationId: "c1" }, "chat"], MANAGE_LABELS.openFirst],
    ["schedule gone (chat)", [{}, []], "", ["pause", context, "chat"], MANAGE_LABELS.changedAskAgain],
    ["schedule gone (list)", [{ view: "automations" }, []], "", ["pause", context, "list"], MANAGE_LABELS.changedTryAgain],
    ["resume while running", [{ running: { c1: "t" } }, [automation({ enabled: false })]], "", ["resume", context, "chat"], MANAGE_LABELS.waitForChat],
    ["remove while running", [{}, [automation({ lastStatus: "running" })]], "", ["remove", context, "chat"], MANAGE_LABELS.waitForChat],
    ["resume a one-time that ran", [{}, [automation({ enabled: false, cron: "@once:2026-01-01T00:00:00.000Z", lastRun: "2026-01-01T00:00:01Z" })]], "", ["resume", context, "chat"], MANAGE_LABELS.alreadyRan],
    ["pause an already paused one", [{}, [automation({ enabled: false })]], "", ["pause", context, "chat"], MANAGE_LABELS.paused],
    ["pause a running one", [{ running: { c1: "t" } }], "save", ["pause", context, "chat"], MANAGE_LABELS.paused],
    ["resume", [{}, [automation({ enabled: false })]], "save", ["resume", context, "chat"], MANAGE_LABELS.resumed],
    ["edit", [{}], "", ["edit", context, "chat"], MANAGE_LABELS.opened],
  ])("%s", async (_name, setupArgs, expectSave, args, label) => {
    const { side } = setup(...setupArgs);
    fake.answer("save_automation", (input) => ({ ...automation(), ...(input.automation as object) }));
    const result = await side.manageSchedule(...args);
    expect(result.label).toBe(label);
    expect(fake.callsOf("save_automation")).toHaveLength(expectSave ? 1 : 0);
  });

  it("edit of a schedule outside the presets fails", async () => {
    const { side } = setup({}, [automation({ cron: "0 9 * * 1-5" })]);
    await expect(side.manageSchedule("edit", context)).rejects.toThrow("Unsupported schedule");
  });

  it("a view change during the reload answers Return to that view", async () => {
    const { side, state } = setup();
    fake.answer("list_automations", () => {
      state.view = "settings";
      return [automation()];
    });
    expect((await side.manageSchedule("pause", context)).label).toBe(MANAGE_LABELS.returnToView);
  });

  it("remove stores the conversations before deleting and unbinds them", async () => {
    const { side, state, records } = setup();
    fake.answer("save_local_state", () => null).answer("delete_automation", () => null);
    expect((await side.manageSchedule("remove", context)).label).toBe(MANAGE_LABELS.removed);
    expect(fake.calls.map((call) => call.cmd)).toEqual(["list_automations", "save_local_state", "delete_automation", "list_automations"]);
    expect(state.conversations[0]!.automationId).toBeUndefined();
    expect(records).toContainEqual(["automation", "Removed schedule", "Chat history kept"]);
  });
});

describe("schedule editor operations", () => {
  it("opens on the active conversation with a daily draft from the last user message", () => {
    const { side } = setup({ conversations: [conversation({ messages: [{ id: "u", role: "user", text: "hello", status: "complete" }] })] }, []);
    expect(side.openSchedule()).toBe(true);
    expect(side.store.getState().scheduleEditor).toEqual({
      conversationId: "c1",
      draft: { prompt: "hello", schedule: { kind: "recurring", intervalMinutes: 1440 } },
    });
  });

  it.each<[string, Conversation, Partial<SaveAutomationInput>]>([
    ["claude with a titled conversation", conversation(), { name: "Portfolio", model: "sonnet", notify: true, id: "", createdAt: "" }],
    ["ChatGPT leaves the model out", conversation({ backend: "codex" }), { backend: "codex" }],
    ["an untitled conversation takes the prompt", conversation({ title: "New conversation" }), { name: "Check 😀".padEnd(71, "x") }],
    ["a blank title takes the prompt", conversation({ title: "  " }), { name: "Check 😀".padEnd(71, "x") }],
    ["a long title is cut to 120 characters", conversation({ title: "é".repeat(150) }), { name: "é".repeat(120) }],
  ])("save input: %s", async (_name, chat, expected) => {
    const { side, records } = setup({ conversations: [chat] }, []);
    fake.answer("save_automation", (input) => ({ ...automation(), ...(input.automation as object) }));
    await side.loadAutomations();
    side.openSchedule();
    const prompt = "Check 😀".padEnd(71, "x") + "😀tail";
    await side.saveSchedule({ prompt, schedule: { kind: "recurring", intervalMinutes: 60 } });
    const sent = fake.callsOf("save_automation")[0]!.automation as SaveAutomationInput;
    expect(sent).toMatchObject({ cron: "0 * * * *", enabled: true, conversationId: "c1", ...expected });
    expect("model" in sent).toBe(chat.backend !== "codex");
    expect(records.at(-1)?.[1]).toBe("Scheduled message");
  });

  it("refuses when the conversation's schedule changed meanwhile", async () => {
    const { side } = setup({}, []);
    await side.loadAutomations();
    side.openSchedule();
    fake.answer("list_automations", () => [automation()]);
    await side.loadAutomations();
    await expect(side.saveSchedule({ prompt: "x", schedule: { kind: "recurring", intervalMinutes: 60 } })).rejects.toThrow(
      "Schedule changed; reopen the editor",
    );
  });

  it("toggle saves the opening draft with the opposite state", async () => {
    const { side } = setup();
    fake.answer("save_automation", (input) => ({ ...automation(), ...(input.automation as object) }));
    await side.loadAutomations();
    side.openSchedule();
    await side.toggleSchedule();
    expect(fake.callsOf("save_automation")[0]!.automation).toMatchObject({ enabled: false, prompt: "Check my portfolio", cron: "0 9 * * *" });
  });
});

describe("scheduleName", () => {
  it("never splits a surrogate pair at 72 units", () => {
    expect(scheduleName("New conversation", "a".repeat(71) + "😀b")).toBe("a".repeat(71));
  });
});
