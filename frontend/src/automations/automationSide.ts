// The automation side of the conversation controller: the automation list, the runner that starts due
// runs, the run-history merge, the schedule editor's state and the schedule operations.
import { createStore, type StoreApi } from "zustand/vanilla";
import { deleteAutomation, listAutomations, saveAutomation } from "../bridge/commands";
import { agentFor, NEW_CONVERSATION_TITLE } from "../client/agents";
import { saveDocument } from "../client/documents";
import type {
  ActionContext,
  ActionResult,
  AgentId,
  Automation,
  AutomationEvent,
  Conversation,
  QueuedMessage,
  RuntimeStatus,
  SaveAutomationInput,
  ScheduleDraft,
  ScheduleOperation,
} from "../client/records";
import { decodeSchedule, encodeSchedule } from "../client/scheduleCodec";
import { cutUnits } from "../client/text";
import type { RecordActivity } from "../views/types";
import {
  activeConversation,
  automationConversationId,
  automationOfConversation,
  AUTOMATIONS_LOAD_ERROR,
  editedAutomation,
  initialAutomationState,
  type AutomationState,
} from "./automationState";
import { mergeRunHistory } from "./runHistoryMerge";
import { automationsToStart } from "./runner";

/** What the automation side reads of the rest of the controller; always the newest values. */
export interface AutomationHostState {
  conversations: Conversation[];
  activeId: string;
  view: string;
  running: Readonly<Record<string, string>>;
  queue: QueuedMessage[];
  runtimes: RuntimeStatus[];
  booting: boolean;
  documentsLoaded: boolean;
  onboarding: boolean;
  signInBackend: string | null;
  signingOut: boolean;
  chatNotifications: boolean;
}

export interface AutomationHost {
  state(): AutomationHostState;
  setConversations(update: (conversations: Conversation[]) => Conversation[]): void;
  isSignedIn(backend: AgentId): boolean;
  /** The controller's turn for a scheduled run; settles when the turn's whole procedure has ended. */
  runTurn(conversationId: string, prompt: string, automationId: string): Promise<void>;
  recordActivity: RecordActivity;
  /** Reloads the agents' stored histories (a failure reads as an empty list). */
  refreshNativeSessions(): Promise<void>;
  now?: () => number;
}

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

export type ScheduleOrigin = "chat" | "list";

/** The backend's name limit, in Unicode scalar values. */
const NAME_LIMIT = 120;
const PROMPT_NAME_UNITS = 72;

/**
 * The automation's name: the conversation's title, or, for an untitled conversation, the prompt's first 72
 * units. A blank title falls back to the prompt too, and a long one is cut to what the backend accepts.
 */
export function scheduleName(title: string, prompt: string): string {
  const trimmed = title.trim();
  const name = trimmed === "" || title === NEW_CONVERSATION_TITLE ? cutUnits(prompt, PROMPT_NAME_UNITS).trim() : trimmed;
  const scalars = Array.from(name);
  return scalars.length > NAME_LIMIT ? scalars.slice(0, NAME_LIMIT).join("").trim() : name;
}

export type AutomationSide = ReturnType<typeof createAutomationSide>;

export function createAutomationSide(host: AutomationHost, store: StoreApi<AutomationState> = createStore(initialAutomationState)) {
  const now = host.now ?? Date.now;
  const get = store.getState;
  const set = store.setState;
  // The runner's own bookkeeping changes at once, so a second evaluation in the same tick sees it.
  const inProgress = new Set<string>();
  const lastStart = new Map<string, number>();

  const bumpGeneration = () => set((state) => ({ loadGeneration: state.loadGeneration + 1 }));

  const replaceAutomation = (saved: Automation) =>
    set((state) => {
      const index = state.automations.findIndex((automation) => automation.id === saved.id);
      const automations = state.automations.slice();
      if (index >= 0) automations[index] = saved;
      else automations.push(saved);
      return { automations, loadGeneration: state.loadGeneration + 1 };
    });

  async function loadAutomations(): Promise<Automation[]> {
    const generation = get().loadGeneration + 1;
    set({ loadGeneration: generation });
    try {
      const list = await listAutomations();
      if (get().loadGeneration === generation) {
        set({ automations: list, automationsLoaded: true, automationsError: "" });
      }
      return list;
    } catch (error) {
      if (get().loadGeneration === generation) set({ automationsLoaded: true, automationsError: AUTOMATIONS_LOAD_ERROR });
      throw error;
    }
  }

  function syncRunHistory(): void {
    const state = get();
    if (!state.automationsLoaded || !host.state().documentsLoaded) return;
    host.setConversations((conversations) => mergeRunHistory(conversations, state.automations, now()));
  }

  function evaluateRunner(): void {
    const hostState = host.state();
    if (hostState.booting || !hostState.documentsLoaded || hostState.onboarding) return;
    if (hostState.signInBackend || hostState.signingOut) return;
    const picked = automationsToStart({
      automations: get().automations,
      conversations: hostState.conversations,
      running: hostState.running,
      queue: hostState.queue,
      isSignedIn: host.isSignedIn,
      inProgress,
      lastStart,
      now: now(),
    });
    for (const automation of picked) {
      inProgress.add(automation.id);
      lastStart.set(automation.id, now());
      set({ runsInProgress: [...inProgress] });
      const finished = () => {
        inProgress.delete(automation.id);
        set((state) => ({ runsInProgress: [...inProgress], runnerTick: state.runnerTick + 1 }));
      };
      host.runTurn(automationConversationId(automation), automation.prompt, automation.id).then(finished, finished);
    }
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
      void host.refreshNativeSessions();
    }
  }

  function openSchedule(draft?: ScheduleDraft, automation?: Automation): boolean {
    const hostState = host.state();
    const conversation = automation
      ? hostState.conversations.find((candidate) => candidate.id === automationConversationId(automation))
      : activeConversation(hostState.conversations, hostState.activeId);
    if (!conversation) return false;
    const target = automation ?? automationOfConversation(get().automations, conversation.id);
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
      scheduleEditor: { conversationId: conversation.id, ...(target ? { automationId: target.id } : {}), draft: initial },
      editorFocus: focused instanceof HTMLElement ? focused : null,
    });
    return true;
  }

  function closeSchedule(): void {
    set({ scheduleEditor: null });
  }

  async function saveSchedule(draft: ScheduleDraft, enabled?: boolean): Promise<void> {
    const editor = get().scheduleEditor;
    const hostState = host.state();
    const conversation = editor && hostState.conversations.find((candidate) => candidate.id === editor.conversationId);
    if (!editor || !conversation || hostState.signingOut) throw new Error(SCHEDULE_TEXTS.conversationUnavailable);
    const current = automationOfConversation(get().automations, conversation.id);
    if ((current?.id ?? undefined) !== editor.automationId) throw new Error(SCHEDULE_TEXTS.scheduleChanged);
    const agent = agentFor(conversation.backend);
    const input: SaveAutomationInput = {
      id: current?.id ?? "",
      conversationId: conversation.id,
      name: scheduleName(conversation.title, draft.prompt),
      prompt: draft.prompt,
      backend: conversation.backend,
      ...(agent.defaultModel ? { model: agent.defaultModel } : {}),
      effort: conversation.effort ?? "medium",
      cron: encodeSchedule(draft.schedule),
      enabled: enabled ?? current?.enabled ?? true,
      notify: draft.notify ?? current?.notify ?? hostState.chatNotifications,
      createdAt: current?.createdAt ?? "",
    };
    const saved = await saveAutomation(input);
    replaceAutomation(saved);
    host.recordActivity("automation", current ? "Updated schedule" : "Scheduled message", saved.name);
  }

  async function removeSchedule(id: string): Promise<void> {
    if (host.state().signingOut) throw new Error(SCHEDULE_TEXTS.signOutInProgress);
    // The run messages merged into the conversation are stored before the run history goes.
    await saveDocument("conversations", host.state().conversations);
    await deleteAutomation(id);
    host.setConversations((conversations) =>
      conversations.some((conversation) => conversation.automationId === id)
        ? conversations.map((conversation) => {
            if (conversation.automationId !== id) return conversation;
            const { automationId: _removed, ...rest } = conversation;
            return rest;
          })
        : conversations,
    );
    await loadAutomations();
    host.recordActivity("automation", "Removed schedule", "Chat history kept");
  }

  /** The editor's "toggle": saves the draft the editor opened with, with the opposite `enabled`. */
  async function toggleSchedule(): Promise<void> {
    const editor = get().scheduleEditor;
    const automation = editedAutomation(get().automations, editor);
    if (!editor || !automation) throw new Error(SCHEDULE_TEXTS.scheduleChanged);
    await saveSchedule(editor.draft, !automation.enabled);
  }

  /** The editor's "remove". */
  async function removeEditedSchedule(): Promise<void> {
    const automation = editedAutomation(get().automations, get().scheduleEditor);
    if (!automation) throw new Error(SCHEDULE_TEXTS.scheduleChanged);
    await removeSchedule(automation.id);
  }

  async function manageSchedule(
    operation: ScheduleOperation,
    context: ActionContext,
    origin: ScheduleOrigin = "chat",
  ): Promise<ActionResult> {
    const requiredView = origin === "chat" ? "chat" : "automations";
    const targetOf = (state: AutomationHostState) =>
      origin === "chat"
        ? activeConversation(state.conversations, state.activeId)
        : state.conversations.find((conversation) => conversation.id === context.conversationId);
    const before = host.state();
    const target = targetOf(before);
    if (before.view !== requiredView || !target || !context.scheduleId || context.conversationId !== target.id) {
      return { label: MANAGE_LABELS.openFirst, error: true };
    }
    await loadAutomations();
    const after = host.state();
    if (
      after.signingOut ||
      after.view !== requiredView ||
      (origin === "chat" && activeConversation(after.conversations, after.activeId)?.id !== target.id)
    ) {
      return { label: MANAGE_LABELS.returnToView, error: true };
    }
    const automation = get().automations.find(
      (candidate) => candidate.id === context.scheduleId && automationConversationId(candidate) === target.id,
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
      const input: SaveAutomationInput = {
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
      };
      const saved = await saveAutomation(input);
      replaceAutomation(saved);
      host.recordActivity("automation", wanted ? "Resumed schedule" : "Paused schedule", automation.name);
    }
    return { label: wanted ? MANAGE_LABELS.resumed : MANAGE_LABELS.paused };
  }

  // The merge follows every change of the list.
  store.subscribe((state, previous) => {
    if (state.automations !== previous.automations || state.automationsLoaded !== previous.automationsLoaded) {
      syncRunHistory();
    }
  });

  return {
    store,
    loadAutomations,
    syncRunHistory,
    evaluateRunner,
    handleAutomationEvent,
    openSchedule,
    closeSchedule,
    saveSchedule,
    toggleSchedule,
    removeSchedule,
    removeEditedSchedule,
    manageSchedule,
  };
}
