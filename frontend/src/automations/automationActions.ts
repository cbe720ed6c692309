// The automation side of the conversation controller: loading the automation list, starting due runs,
// merging recorded runs into the conversations, the schedule editor's state and the schedule operations.
import { listen } from "../bridge/transport";
import { agentFor, NEW_CONVERSATION_TITLE } from "../client/agents";
import type {
  ActionContext,
  ActionResult,
  Automation,
  AutomationEvent,
  SaveAutomationInput,
  ScheduleDraft,
  ScheduleOperation,
} from "../client/records";
import { decodeSchedule, encodeSchedule } from "../client/scheduleCodec";
import { cutUnits } from "../client/text";
import type { AutomationActions, ControllerContext } from "../store/extensions";
import { activeConversation, automationOf, type AppState } from "../store/state";
import { isAgentReady } from "../client/runtimes";
import { automationConversationId, AUTOMATIONS_LOAD_ERROR, editedAutomation } from "./automationState";
import { mergeRunHistory } from "./runHistoryMerge";
import { automationsToStart } from "./runner";

export const SCHEDULE_TEXTS = {
  conversationUnavailable: "This conversation is unavailable",
  scheduleChanged: "Schedule changed; reopen the editor",
  signOutInProgress: "Sign-out is in progress",
} as const;

export const MANAGE_LABELS = {
  openFirst: "Open its scheduled chat first",
  returnToView: "Return to that view to continue",
  changedAskAgain: "Schedule changed · Ask again",
  changedTryAgain: "Schedule changed · Try again",
  opened: "Opened schedule",
  chatUnavailable: "Chat unavailable · Try again",
  waitForChat: "Wait for this chat to finish",
  removed: "Schedule removed · Chat kept",
  alreadyRan: "Already ran · Edit the time first",
  resumed: "Schedule resumed",
  paused: "Future runs paused",
} as const;

/** The backend's name limit, in Unicode scalar values. */
const NAME_LIMIT = 120;
const PROMPT_NAME_UNITS = 72;

/**
 * The automation's name: the conversation's title, or, for an untitled conversation, the prompt's first 72
 * units. A blank title falls back to the prompt too, and a long one is cut to what the backend accepts.
 */
export function scheduleName(title: string, prompt: string): string {
  const trimmed = title.trim();
  const name =
    trimmed === "" || title === NEW_CONVERSATION_TITLE ? cutUnits(prompt, PROMPT_NAME_UNITS).trim() : trimmed;
  const scalars = Array.from(name);
  return scalars.length > NAME_LIMIT ? scalars.slice(0, NAME_LIMIT).join("").trim() : name;
}

export interface ScheduleEditorActions {
  /** Saves the draft the editor opened with, with the opposite `enabled`. */
  toggleSchedule(): Promise<void>;
  /** Removes the edited automation. */
  removeEditedSchedule(): Promise<void>;
}

// What the runner looks at; a change of any of these makes it look again.
const RUNNER_INPUTS: (keyof AppState)[] = [
  "automations",
  "conversations",
  "running",
  "queue",
  "runtimes",
  "runnerTick",
  "booting",
  "documentsLoaded",
  "onboarding",
  "signInBackend",
  "signingOut",
];

export function automationActions(context: ControllerContext): AutomationActions & ScheduleEditorActions {
  const { store, api, now, recordActivity, saveDocumentNow } = context;
  const get = store.getState;
  const set = store.setState;

  const replaceAutomation = (saved: Automation) => {
    const state = get();
    const index = state.automations.findIndex((automation) => automation.id === saved.id);
    const automations = state.automations.slice();
    if (index >= 0) automations[index] = saved;
    else automations.push(saved);
    // A load that began before this save must not put the older list back.
    set({ automations, automationsGeneration: state.automationsGeneration + 1 });
  };

  async function loadAutomations(): Promise<Automation[]> {
    const generation = get().automationsGeneration + 1;
    set({ automationsGeneration: generation });
    try {
      const list = await api.listAutomations();
      if (get().automationsGeneration === generation) {
        set({ automations: list, automationsLoaded: true, automationsError: "" });
      }
      return list;
    } catch (error) {
      if (get().automationsGeneration === generation) {
        set({ automationsLoaded: true, automationsError: AUTOMATIONS_LOAD_ERROR });
      }
      throw error;
    }
  }

  function syncRunHistory(): void {
    const state = get();
    if (!state.automationsLoaded || !state.documentsLoaded) return;
    const merged = mergeRunHistory(state.conversations, state.automations, now(), context.applyingTurns());
    if (merged !== state.conversations) set({ conversations: merged });
  }

  function evaluateRunner(): void {
    const state = get();
    if (state.booting || !state.documentsLoaded || state.onboarding || state.signInBackend || state.signingOut) return;
    const picked = automationsToStart({
      automations: state.automations,
      conversations: state.conversations,
      running: state.running,
      queue: state.queue,
      isSignedIn: (backend) => isAgentReady(state.runtimes, backend),
      inProgress: state.runsInProgress,
      lastStart: state.lastStart,
      now: now(),
    });
    if (picked.length === 0) return;
    // All picks are marked before any turn starts: starting a turn changes the state, which runs the
    // runner again from inside this loop.
    const startedAt = now();
    const lastStart = { ...state.lastStart };
    for (const automation of picked) lastStart[automation.id] = startedAt;
    set({ runsInProgress: [...state.runsInProgress, ...picked.map((automation) => automation.id)], lastStart });
    for (const automation of picked) {
      const finished = () =>
        set((current) => ({
          runsInProgress: current.runsInProgress.filter((id) => id !== automation.id),
          runnerTick: current.runnerTick + 1,
        }));
      const turn = context.startTurn(automationConversationId(automation), automation.prompt, [], automation.id);
      if (turn) turn.then(finished, finished);
      else finished();
    }
  }

  async function refreshNativeSessions(): Promise<void> {
    const sessions = await api.listNativeSessions().catch(() => []);
    set({ nativeSessions: sessions });
  }

  function handleAutomationEvent(event: AutomationEvent): void {
    if (event.status === "due") {
      set((state) => ({ runnerTick: state.runnerTick + 1 }));
    } else if (event.status === "running") {
      set((state) => ({
        automations: state.automations.map((automation) =>
          automation.id === event.id ? { ...automation, lastStatus: "running" } : automation,
        ),
      }));
    } else {
      loadAutomations().catch(() => {});
      void refreshNativeSessions();
    }
  }

  function openSchedule(draft?: ScheduleDraft, automation?: Automation): boolean {
    const state = get();
    const conversation = automation
      ? state.conversations.find((candidate) => candidate.id === automationConversationId(automation))
      : activeConversation(state);
    if (!conversation) return false;
    const target = automation ?? automationOf(state, conversation.id);
    let initial = draft;
    if (!initial) {
      const lastUser = [...conversation.messages].reverse().find((message) => message.role === "user");
      initial = {
        prompt: target?.prompt ?? lastUser?.text ?? "",
        schedule: target ? decodeSchedule(target.cron) : { kind: "recurring", intervalMinutes: 1440 },
      };
    }
    const focused = typeof document !== "undefined" ? document.activeElement : null;
    set({
      scheduleEditor: {
        conversationId: conversation.id,
        ...(target ? { automationId: target.id } : {}),
        draft: initial,
      },
      editorFocus: focused instanceof HTMLElement ? focused : null,
    });
    return true;
  }

  const closeSchedule = () => set({ scheduleEditor: null });

  async function saveSchedule(draft: ScheduleDraft, enabled?: boolean): Promise<void> {
    const state = get();
    const editor = state.scheduleEditor;
    const conversation = editor && state.conversations.find((candidate) => candidate.id === editor.conversationId);
    if (!editor || !conversation || state.signingOut) throw new Error(SCHEDULE_TEXTS.conversationUnavailable);
    const current = automationOf(state, conversation.id);
    if (current?.id !== editor.automationId) throw new Error(SCHEDULE_TEXTS.scheduleChanged);
    const model = agentFor(conversation.backend).defaultModel;
    const input: SaveAutomationInput = {
      id: current?.id ?? "",
      conversationId: conversation.id,
      name: scheduleName(conversation.title, draft.prompt),
      prompt: draft.prompt,
      backend: conversation.backend,
      ...(model ? { model } : {}),
      effort: conversation.effort ?? "medium",
      cron: encodeSchedule(draft.schedule),
      enabled: enabled ?? current?.enabled ?? true,
      notify: draft.notify ?? current?.notify ?? state.chatNotifications,
      createdAt: current?.createdAt ?? "",
    };
    const saved = await api.saveAutomation(input);
    replaceAutomation(saved);
    recordActivity("automation", current ? "Updated schedule" : "Scheduled message", saved.name);
  }

  async function removeSchedule(id: string): Promise<void> {
    if (get().signingOut) throw new Error(SCHEDULE_TEXTS.signOutInProgress);
    // The run messages merged into the conversation are stored before the run history goes.
    await saveDocumentNow("conversations");
    await api.deleteAutomation(id);
    const conversations = get().conversations;
    if (conversations.some((conversation) => conversation.automationId === id)) {
      set({
        conversations: conversations.map((conversation) => {
          if (conversation.automationId !== id) return conversation;
          const { automationId: _removed, ...rest } = conversation;
          return rest;
        }),
      });
    }
    await loadAutomations();
    recordActivity("automation", "Removed schedule", "Chat history kept");
  }

  async function toggleSchedule(): Promise<void> {
    const { scheduleEditor, automations } = get();
    const automation = editedAutomation(automations, scheduleEditor);
    if (!scheduleEditor || !automation) throw new Error(SCHEDULE_TEXTS.scheduleChanged);
    await saveSchedule(scheduleEditor.draft, !automation.enabled);
  }

  async function removeEditedSchedule(): Promise<void> {
    const automation = editedAutomation(get().automations, get().scheduleEditor);
    if (!automation) throw new Error(SCHEDULE_TEXTS.scheduleChanged);
    await removeSchedule(automation.id);
  }

  async function manageSchedule(
    operation: ScheduleOperation,
    actionContext: ActionContext,
    origin: "chat" | "list" = "chat",
  ): Promise<ActionResult> {
    const requiredView = origin === "chat" ? "chat" : "automations";
    const before = get();
    const target =
      origin === "chat"
        ? activeConversation(before)
        : before.conversations.find((conversation) => conversation.id === actionContext.conversationId);
    if (
      before.view !== requiredView ||
      !target ||
      !actionContext.scheduleId ||
      actionContext.conversationId !== target.id
    ) {
      return { label: MANAGE_LABELS.openFirst, error: true };
    }
    await loadAutomations();
    const after = get();
    if (
      after.signingOut ||
      after.view !== requiredView ||
      (origin === "chat" && activeConversation(after)?.id !== target.id)
    ) {
      return { label: MANAGE_LABELS.returnToView, error: true };
    }
    const automation = after.automations.find(
      (candidate) => candidate.id === actionContext.scheduleId && automationConversationId(candidate) === target.id,
    );
    if (!automation) {
      return { label: origin === "chat" ? MANAGE_LABELS.changedAskAgain : MANAGE_LABELS.changedTryAgain, error: true };
    }
    if (operation === "edit") {
      const draft: ScheduleDraft = {
        prompt: automation.prompt,
        schedule: decodeSchedule(automation.cron),
        notify: automation.notify,
      };
      return openSchedule(draft, automation)
        ? { label: MANAGE_LABELS.opened }
        : { label: MANAGE_LABELS.chatUnavailable, error: true };
    }
    const busy = Boolean(after.running[target.id]) || automation.lastStatus === "running";
    if (operation !== "pause" && busy) return { label: MANAGE_LABELS.waitForChat, error: true };
    if (operation === "remove") {
      await removeSchedule(automation.id);
      return { label: MANAGE_LABELS.removed };
    }
    if (operation === "resume" && automation.cron.startsWith("@once:") && automation.lastRun) {
      return { label: MANAGE_LABELS.alreadyRan, error: true };
    }
    const wanted = operation === "resume";
    if (automation.enabled !== wanted) {
      const saved = await api.saveAutomation({
        id: automation.id,
        conversationId: automation.conversationId ?? null,
        name: automation.name,
        prompt: automation.prompt,
        backend: automation.backend,
        ...(automation.model ? { model: automation.model } : {}),
        effort: automation.effort ?? null,
        cron: automation.cron,
        enabled: wanted,
        notify: automation.notify,
        createdAt: automation.createdAt,
      });
      replaceAutomation(saved);
      recordActivity("automation", wanted ? "Resumed schedule" : "Paused schedule", automation.name);
    }
    return { label: wanted ? MANAGE_LABELS.resumed : MANAGE_LABELS.paused };
  }

  function install(): () => void {
    let active = true;
    let unlisten: (() => void) | null = null;
    void listen("automation-event", (payload) => {
      const event = payload as AutomationEvent;
      if (typeof event?.id === "string" && typeof event.status === "string") handleAutomationEvent(event);
    }).then((remove) => {
      if (active) unlisten = remove;
      else remove();
    });
    const unsubscribe = store.subscribe((state, previous) => {
      if (
        state.automations !== previous.automations ||
        state.automationsLoaded !== previous.automationsLoaded ||
        state.documentsLoaded !== previous.documentsLoaded
      ) {
        syncRunHistory();
      }
      if (RUNNER_INPUTS.some((key) => state[key] !== previous[key])) evaluateRunner();
      if (state.view === "automations" && previous.view !== "automations") loadAutomations().catch(() => {});
    });
    return () => {
      active = false;
      unsubscribe();
      unlisten?.();
    };
  }

  return {
    loadAutomations,
    openSchedule,
    saveSchedule,
    removeSchedule,
    manageSchedule,
    closeSchedule,
    toggleSchedule,
    removeEditedSchedule,
    install,
  };
}
