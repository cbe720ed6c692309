import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeTransport } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import type { Automation, Conversation, SaveAutomationInput } from "../client/records";
import type { ControllerApi } from "../store/api";
import type { ControllerContext } from "../store/extensions";
import { createAppStore, initialState, type AppState } from "../store/state";
import { automationActions, MANAGE_LABELS, scheduleName } from "./automationActions";
import { automation, conversation, NOW } from "./testFixtures";

let fake: FakeTransport;
let restore: () => void;
beforeEach(() => {
  fake = new FakeTransport();
  restore = setTransport(fake);
});
afterEach(() => restore());

const signedIn = [{ id: "claude" as const, label: "Claude", installed: true, authenticated: true, version: "1" }];

function setup(stateOverrides: Partial<AppState> = {}, automations: Automation[] = [automation()]) {
  const store = createAppStore({
    ...initialState(),
    conversations: [conversation({ automationId: "a1" })],
    activeId: "c1",
    runtimes: signedIn,
    booting: false,
    documentsLoaded: true,
    chatNotifications: true,
    ...stateOverrides,
  });
  const calls: string[] = [];
  let listAnswer: () => Promise<Automation[]> = async () => automations;
  const api = {
    listAutomations: vi.fn(() => {
      calls.push("list_automations");
      return listAnswer();
    }),
    saveAutomation: vi.fn(async (input: SaveAutomationInput) => {
      calls.push("save_automation");
      return { ...automation(), ...input } as Automation;
    }),
    deleteAutomation: vi.fn(async () => void calls.push("delete_automation")),
    saveDocument: vi.fn(async () => void calls.push("save_local_state")),
    listNativeSessions: vi.fn(async () => []),
  };
  const turns = new Map<string, ReturnType<typeof deferred<void>>>();
  const records: string[][] = [];
  // Like the controller's turn: the running-map entry is set at once, which makes the runner look again.
  const startTurn = vi.fn((conversationId: string, _prompt: string, _files: unknown[], automationId?: string) => {
    const turn = deferred<void>();
    turns.set(automationId!, turn);
    store.setState((state) => ({ running: { ...state.running, [conversationId]: `turn-${automationId}` } }));
    return turn.promise.finally(() =>
      store.setState((state) => {
        const { [conversationId]: _done, ...running } = state.running;
        return { running };
      }),
    );
  });
  const context = {
    store,
    api: api as unknown as ControllerApi,
    now: () => NOW,
    newId: () => "id",
    inApp: true,
    recordActivity: (kind: string, title: string, detail: string) => void records.push([kind, title, detail]),
    saveDocumentNow: async () => api.saveDocument(),
    startTurn,
    applyingTurns: () => new Set<string>(),
    refreshRuntimes: async () => [],
    automations: () => side,
  } as ControllerContext;
  const side = automationActions(context);
  const answerList = (answer: () => Promise<Automation[]>) => void (listAnswer = answer);
  return { side, store, state: () => store.getState(), api, calls, startTurn, turns, records, answerList };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const started = (startTurn: { mock: { calls: unknown[][] } }) => startTurn.mock.calls.map((call) => call[3]);

describe("runner", () => {
  it("starts two of three due automations once, and the third when one ends", async () => {
    const list = ["1", "2", "3"].map((n) => automation({ id: `a${n}`, conversationId: `c${n}` }));
    const { side, store, startTurn, turns } = setup(
      { conversations: ["c1", "c2", "c3"].map((id) => conversation({ id })) },
      list,
    );
    const remove = side.install!();
    await side.loadAutomations();
    store.setState((state) => ({ runnerTick: state.runnerTick + 1 })); // a "due" event looks again
    expect(started(startTurn)).toEqual(["a1", "a2"]);
    expect(startTurn).toHaveBeenCalledWith("c1", "Check my portfolio", [], "a1");
    expect(store.getState().runsInProgress).toEqual(["a1", "a2"]);

    turns.get("a1")!.reject("This scheduled message is no longer due.");
    await flush();
    expect(store.getState().runsInProgress).toEqual(["a2", "a3"]);
    expect(started(startTurn)).toEqual(["a1", "a2", "a3"]);
    remove();
  });

  it("does not start an automation again within 10 seconds while it is still reported due", async () => {
    const { side, store, startTurn, turns } = setup();
    const remove = side.install!();
    await side.loadAutomations();
    turns.get("a1")!.resolve();
    await flush();
    expect(store.getState().runsInProgress).toEqual([]);
    store.setState((state) => ({ runnerTick: state.runnerTick + 1 }));
    expect(started(startTurn)).toEqual(["a1"]);
    remove();
  });

  it.each<[string, Partial<AppState>]>([
    ["booting", { booting: true }],
    ["documents not loaded", { documentsLoaded: false }],
    ["onboarding", { onboarding: true }],
    ["sign-in dialog open", { signInBackend: "claude" }],
    ["signing out", { signingOut: true }],
    ["agent signed out", { runtimes: [] }],
  ])("does nothing while %s", async (_name, overrides) => {
    const { side, startTurn } = setup(overrides);
    const remove = side.install!();
    await side.loadAutomations();
    expect(startTurn).not.toHaveBeenCalled();
    remove();
  });
});

describe("automation events and loading", () => {
  it("due ticks the runner, running marks the automation, done reloads and refreshes histories", async () => {
    const { side, state, api } = setup({ documentsLoaded: false });
    const remove = side.install!();
    await side.loadAutomations();
    fake.emit("automation-event", { id: "a1", status: "due" });
    expect(state().runnerTick).toBe(1);
    fake.emit("automation-event", { id: "a1", status: "running" });
    expect(state().automations[0]!.lastStatus).toBe("running");
    fake.emit("automation-event", { id: "a1", status: "done" });
    await flush();
    expect(api.listAutomations).toHaveBeenCalledTimes(2);
    expect(api.listNativeSessions).toHaveBeenCalled();
    remove();
    expect(fake.listenerCount("automation-event")).toBe(0);
  });

  it("reloads each time the automations view is shown", async () => {
    const { side, store, api } = setup();
    const remove = side.install!();
    store.setState({ view: "automations" });
    store.setState({ runnerTick: 5 });
    store.setState({ view: "chat" });
    store.setState({ view: "automations" });
    expect(api.listAutomations).toHaveBeenCalledTimes(2);
    remove();
  });

  it("a load that began before a save cannot put the older list back", async () => {
    const { side, state, answerList } = setup({}, []);
    await side.loadAutomations();
    side.openSchedule();
    const slow = deferred<Automation[]>();
    answerList(() => slow.promise);
    const load = side.loadAutomations();
    await side.saveSchedule({ prompt: "x", schedule: { kind: "recurring", intervalMinutes: 60 } });
    slow.resolve([]);
    await load;
    expect(state().automations).toHaveLength(1);
  });

  it("a failed load shows its text and passes the failure on", async () => {
    const { side, state, answerList } = setup();
    answerList(() => Promise.reject("backend down"));
    await expect(side.loadAutomations()).rejects.toBe("backend down");
    expect(state()).toMatchObject({
      automationsLoaded: true,
      automationsError: "Automations couldn’t be loaded. Try again.",
    });
  });

  it("merges run history once both the documents and the automations are loaded", async () => {
    const runs = [{ turnId: "t9", at: "x", status: "success" as const, output: "Hi" }];
    const { side, store, state } = setup({ documentsLoaded: false }, [automation({ recentRuns: runs })]);
    const remove = side.install!();
    await side.loadAutomations();
    expect(state().conversations[0]!.messages).toEqual([]);
    store.setState({ documentsLoaded: true });
    expect(state().conversations[0]!.messages.map((m) => m.id)).toEqual(["scheduled:t9"]);
    remove();
  });
});

describe("manageSchedule", () => {
  const context = { conversationId: "c1", scheduleId: "a1" };
  type Args = Parameters<ReturnType<typeof automationActions>["manageSchedule"]>;
  it.each<[string, Partial<AppState>, Automation[], Args, string, boolean]>([
    ["wrong view", { view: "automations" }, [automation()], ["pause", context, "chat"], MANAGE_LABELS.openFirst, false],
    [
      "not the active conversation",
      { activeId: "c2", conversations: [conversation({ id: "c2" }), conversation()] },
      [automation()],
      ["edit", context, "chat"],
      MANAGE_LABELS.openFirst,
      false,
    ],
    ["no schedule id", {}, [automation()], ["pause", { conversationId: "c1" }, "chat"], MANAGE_LABELS.openFirst, false],
    ["schedule gone (chat)", {}, [], ["pause", context, "chat"], MANAGE_LABELS.changedAskAgain, false],
    [
      "schedule gone (list)",
      { view: "automations" },
      [],
      ["pause", context, "list"],
      MANAGE_LABELS.changedTryAgain,
      false,
    ],
    [
      "resume while running",
      { running: { c1: "t" } },
      [automation({ enabled: false })],
      ["resume", context, "chat"],
      MANAGE_LABELS.waitForChat,
      false,
    ],
    [
      "remove while running",
      {},
      [automation({ lastStatus: "running" })],
      ["remove", context, "chat"],
      MANAGE_LABELS.waitForChat,
      false,
    ],
    [
      "resume a one-time that ran",
      {},
      [automation({ enabled: false, cron: "@once:2026-01-01T00:00:00.000Z", lastRun: "2026-01-01T00:00:01Z" })],
      ["resume", context, "chat"],
      MANAGE_LABELS.alreadyRan,
      false,
    ],
    [
      "pause an already paused one",
      {},
      [automation({ enabled: false })],
      ["pause", context, "chat"],
      MANAGE_LABELS.paused,
      false,
    ],
    [
      "pause a running one",
      { running: { c1: "t" } },
      [automation()],
      ["pause", context, "chat"],
      MANAGE_LABELS.paused,
      true,
    ],
    [
      "resume from the list",
      { view: "automations" },
      [automation({ enabled: false })],
      ["resume", context, "list"],
      MANAGE_LABELS.resumed,
      true,
    ],
    ["edit", {}, [automation()], ["edit", context, "chat"], MANAGE_LABELS.opened, false],
  ])("%s", async (_name, overrides, automations, args, label, saves) => {
    const { side, api } = setup(overrides, automations);
    const result = await side.manageSchedule(...args);
    expect(result.label).toBe(label);
    expect(result.error ?? false).toBe(
      ![MANAGE_LABELS.paused, MANAGE_LABELS.resumed, MANAGE_LABELS.opened].includes(label as never),
    );
    expect(api.saveAutomation).toHaveBeenCalledTimes(saves ? 1 : 0);
  });

  it("edit of a schedule outside the presets fails", async () => {
    const { side } = setup({}, [automation({ cron: "0 9 * * 1-5" })]);
    await expect(side.manageSchedule("edit", context)).rejects.toThrow("Unsupported schedule");
  });

  it("a view change during the reload answers Return to that view", async () => {
    const { side, store, answerList } = setup();
    answerList(async () => {
      store.setState({ view: "settings" });
      return [automation()];
    });
    expect((await side.manageSchedule("pause", context)).label).toBe(MANAGE_LABELS.returnToView);
  });

  it("remove stores the conversations before deleting and unbinds them", async () => {
    const { side, state, calls, records } = setup();
    expect((await side.manageSchedule("remove", context)).label).toBe(MANAGE_LABELS.removed);
    expect(calls).toEqual(["list_automations", "save_local_state", "delete_automation", "list_automations"]);
    expect(state().conversations[0]!.automationId).toBeUndefined();
    expect(records).toContainEqual(["automation", "Removed schedule", "Chat history kept"]);
  });
});

describe("schedule editor operations", () => {
  it("opens on the active conversation with a daily draft from the last user message", () => {
    const { side, state } = setup(
      { conversations: [conversation({ messages: [{ id: "u", role: "user", text: "hello", status: "complete" }] })] },
      [],
    );
    expect(side.openSchedule()).toBe(true);
    expect(state().scheduleEditor).toEqual({
      conversationId: "c1",
      draft: { prompt: "hello", schedule: { kind: "recurring", intervalMinutes: 1440 } },
    });
  });

  const prompt = "Check 😀".padEnd(71, "x") + "😀tail";
  it.each<[string, Conversation, Partial<SaveAutomationInput>]>([
    [
      "claude with a titled conversation",
      conversation(),
      { name: "Portfolio", model: "sonnet", notify: true, id: "", createdAt: "" },
    ],
    ["ChatGPT leaves the model out", conversation({ backend: "codex" }), { backend: "codex" }],
    [
      "an untitled conversation takes the prompt",
      conversation({ title: "New conversation" }),
      { name: "Check 😀".padEnd(71, "x") },
    ],
    ["a blank title takes the prompt", conversation({ title: "  " }), { name: "Check 😀".padEnd(71, "x") }],
    ["a long title is cut to 120 characters", conversation({ title: "é".repeat(150) }), { name: "é".repeat(120) }],
  ])("save input: %s", async (_name, chat, expected) => {
    const { side, api, records } = setup({ conversations: [chat] }, []);
    await side.loadAutomations();
    side.openSchedule();
    await side.saveSchedule({ prompt, schedule: { kind: "recurring", intervalMinutes: 60 } });
    const sent = api.saveAutomation.mock.calls[0]![0];
    expect(sent).toMatchObject({ cron: "0 * * * *", enabled: true, conversationId: "c1", ...expected });
    expect("model" in sent).toBe(chat.backend !== "codex");
    expect(records.at(-1)?.[1]).toBe("Scheduled message");
  });

  it("refuses when the conversation's schedule changed meanwhile", async () => {
    const { side, answerList } = setup({}, []);
    await side.loadAutomations();
    side.openSchedule();
    answerList(async () => [automation()]);
    await side.loadAutomations();
    await expect(
      side.saveSchedule({ prompt: "x", schedule: { kind: "recurring", intervalMinutes: 60 } }),
    ).rejects.toThrow("Schedule changed; reopen the editor");
  });

  it("toggle saves the opening draft with the opposite state", async () => {
    const { side, api } = setup();
    await side.loadAutomations();
    side.openSchedule();
    await side.toggleSchedule();
    expect(api.saveAutomation.mock.calls[0]![0]).toMatchObject({
      enabled: false,
      prompt: "Check my portfolio",
      cron: "0 9 * * *",
    });
  });
});

describe("scheduleName", () => {
  it("never splits a surrogate pair at 72 units", () => {
    expect(scheduleName("New conversation", "a".repeat(71) + "😀b")).toBe("a".repeat(71));
  });
});
