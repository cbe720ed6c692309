// Operations on the conversation list, written over the part of the controller's state they read and change.
// Pure updates return the changed fields; `createConversationActions` binds them to a store and the backend.
import { agentFor, newConversation, NEW_CONVERSATION_TITLE } from "../client/agents";
import { HIDDEN_SESSIONS_LIMIT } from "../bridge/documents";
import { newId } from "../client/ids";
import type {
  ActivityKind,
  AgentId,
  Automation,
  Conversation,
  NativeMessage,
  NativeSessionSummary,
} from "../client/records";
import { cutUnits } from "../client/text";
import { preferredBackend } from "../client/runtimes";
import type { AppState, ViewId } from "../store/state";
import { historyStep, recordChange, type NavigationHistory } from "./history";

export const RENAME_LIMIT = 80;
/** The backend refuses more paths than this in one delete call. */
export const DELETE_BATCH_LIMIT = 500;
export const REMOVAL_FAILED_TEXT = "This chat couldn’t be removed. Try again.";
export const SETTINGS_HELP_PROMPT =
  "Use the brisal-settings skill. Help me adjust Brisal Desktop. Start by asking what I want to change. Offer only the skill’s supported in-chat actions, and use secure Settings handoffs for account, signing-key, or AI-provider changes.";

/** The part of the controller's state that these operations read and change. */
export type ConversationListState = Pick<
  AppState,
  | "view"
  | "conversations"
  | "activeId"
  | "drafts"
  | "composerFiles"
  | "hiddenSessions"
  | "renameTarget"
  | "renameText"
  | "renameFocus"
  | "removalTarget"
  | "removalError"
  | "removalFocus"
  | "paletteOpen"
  | "running"
  | "queue"
  | "automations"
  | "runtimes"
  | "history"
  | "historyIndex"
>;

type Update = Partial<ConversationListState>;

const activeBackend = (state: ConversationListState): AgentId =>
  state.conversations.find((conversation) => conversation.id === state.activeId)?.backend ?? "claude";

const markRead = (conversations: Conversation[], id: string): Conversation[] =>
  conversations.map((conversation) =>
    conversation.id === id && conversation.unread ? { ...conversation, unread: false } : conversation,
  );

export function createConversation(state: ConversationListState, backend?: AgentId, title?: string): Update {
  const conversation = newConversation(preferredBackend(state.runtimes, backend ?? activeBackend(state)));
  if (title) conversation.title = title;
  return { conversations: [conversation, ...state.conversations], activeId: conversation.id, view: "chat" };
}

export function openConversation(state: ConversationListState, id: string): Update {
  return { conversations: markRead(state.conversations, id), activeId: id, view: "chat" };
}

export function beginRename(state: ConversationListState, id: string, returnFocus: HTMLElement | null): Update {
  const conversation = state.conversations.find((item) => item.id === id);
  if (!conversation) return {};
  return { renameTarget: id, renameFocus: returnFocus, renameText: conversation.title };
}

/** The saved title, or undefined when the text is blank and the dialog stays open. */
export function renamedTitle(text: string): string | undefined {
  const title = cutUnits(text.trim(), RENAME_LIMIT);
  return title === "" ? undefined : title;
}

export function saveRename(state: ConversationListState, now = Date.now()): Update | undefined {
  const target = state.renameTarget;
  const title = renamedTitle(state.renameText);
  if (!target || title === undefined) return undefined;
  return {
    conversations: state.conversations.map((conversation) =>
      conversation.id === target ? { ...conversation, title, updatedAt: now } : conversation,
    ),
    renameTarget: null,
    renameText: "",
  };
}

export function askRemoveConversation(
  state: ConversationListState,
  id: string,
  returnFocus: HTMLElement | null,
): Update {
  if (!state.conversations.some((conversation) => conversation.id === id)) return {};
  return { removalTarget: id, removalFocus: returnFocus, removalError: "" };
}

/** A conversation that has a running turn or a queued message cannot be removed. */
export function isRemovalBlocked(state: ConversationListState, id: string): boolean {
  return Object.hasOwn(state.running, id) || state.queue.some((message) => message.conversationId === id);
}

export function automationOf(state: ConversationListState, id: string): Automation | undefined {
  const conversation = state.conversations.find((item) => item.id === id);
  return state.automations.find(
    (automation) =>
      automation.conversationId === id || (!!conversation?.automationId && automation.id === conversation.automationId),
  );
}

export function stagedPaths(conversation: Conversation | undefined): string[] {
  return (conversation?.messages ?? []).flatMap((message) => (message.attachments ?? []).map((file) => file.path));
}

export function inBatches<T>(items: readonly T[], size = DELETE_BATCH_LIMIT): T[][] {
  const batches: T[][] = [];
  for (let start = 0; start < items.length; start += size) batches.push(items.slice(start, start + size));
  return batches;
}

export const sessionKey = (backend: string, id: string) => `${backend}:${id}`;

/** The list without the conversation `id`, once its automation and files are gone. */
export function removeConversation(state: ConversationListState, id: string): Update {
  const removed = state.conversations.find((conversation) => conversation.id === id);
  let conversations = state.conversations.filter((conversation) => conversation.id !== id);
  if (conversations.length === 0) conversations = [newConversation(removed?.backend)];
  let hiddenSessions = state.hiddenSessions;
  if (removed?.sessionId) {
    const key = sessionKey(removed.backend, removed.sessionId);
    if (!hiddenSessions.includes(key)) hiddenSessions = [...hiddenSessions, key].slice(-HIDDEN_SESSIONS_LIMIT);
  }
  const { [id]: _draft, ...drafts } = state.drafts;
  const { [id]: _files, ...composerFiles } = state.composerFiles;
  const activeId = state.activeId === id ? conversations[0]!.id : state.activeId;
  return { conversations, hiddenSessions, drafts, composerFiles, activeId, removalTarget: null, removalError: "" };
}

export function nativeConversation(summary: NativeSessionSummary, messages: NativeMessage[]): Conversation {
  return {
    id: newId(),
    title: summary.title,
    backend: summary.backend,
    sessionId: summary.id,
    messages: messages.map((message) => ({
      id: newId(),
      role: message.role,
      text: message.text,
      parts: message.parts ?? [],
      status: "complete" as const,
    })),
    updatedAt: summary.updatedAt,
  };
}

export function addNativeConversation(state: ConversationListState, conversation: Conversation): Update {
  const key = sessionKey(conversation.backend, conversation.sessionId ?? "");
  return {
    conversations: [conversation, ...state.conversations],
    hiddenSessions: state.hiddenSessions.filter((entry) => entry !== key),
    activeId: conversation.id,
    view: "chat",
  };
}

/** The history step `step`, or undefined when there is no entry there. */
export function navigate(state: ConversationListState, step: number): Update | undefined {
  const target = historyStep(state, step, state.conversations);
  if (!target) return undefined;
  return {
    historyIndex: target.historyIndex,
    view: target.view as ViewId,
    activeId: target.activeId,
    conversations: target.view === "chat" ? markRead(state.conversations, target.activeId) : state.conversations,
  };
}

/**
 * The history fields after any state change: a change of view or active id that no history step made is
 * recorded. A step (or a reset) changes the history fields itself, which is how its own change is told apart.
 * Undefined when nothing is recorded.
 */
export function trackHistory(
  state: ConversationListState,
  previous: ConversationListState,
): NavigationHistory | undefined {
  if (state.history !== previous.history || state.historyIndex !== previous.historyIndex) return undefined;
  return recordChange(
    state,
    { view: previous.view, activeId: previous.activeId },
    { view: state.view, activeId: state.activeId },
  );
}

export interface ConversationListStore<S extends ConversationListState> {
  getState(): S;
  setState(update: Partial<S>): void;
}

export interface ConversationListBackend {
  recordActivity(kind: ActivityKind, title: string, detail: string): void;
  deleteAutomation(id: string): Promise<void>;
  /** Reloads the automations into the state; a failure rejects. */
  loadAutomations(): Promise<void>;
  deleteChatAttachments(paths: string[]): Promise<void>;
  loadNativeSession(backend: AgentId, id: string): Promise<NativeMessage[]>;
  /** Starts the first turn of a conversation with no files. */
  startTurn(conversationId: string, prompt: string): void;
  /** Runs `task` on the next turn of the event loop. */
  later?(task: () => void): void;
  now?(): number;
}

export interface ConversationListActions {
  createConversation(backend?: AgentId): void;
  openConversation(id: string): void;
  beginRename(id: string, returnFocus: HTMLElement | null): void;
  setRenameText(text: string): void;
  saveRename(): void;
  cancelRename(): void;
  askRemoveConversation(id: string, returnFocus: HTMLElement | null): void;
  confirmRemoveConversation(): Promise<void>;
  closeRemoveConversation(): void;
  openNativeSession(summary: NativeSessionSummary): Promise<void>;
  startWithPrompt(prompt: string, activityTitle: string, activityDetail: string, title?: string): void;
  navigate(step: number): void;
}

export function createConversationActions<S extends ConversationListState>(
  store: ConversationListStore<S>,
  backend: ConversationListBackend,
): ConversationListActions {
  const set = (update: Update) => store.setState(update as Partial<S>);
  const later = backend.later ?? ((task) => void setTimeout(task, 0));
  const now = () => backend.now?.() ?? Date.now();
  let removing = false;

  return {
    createConversation: (agent) => set(createConversation(store.getState(), agent)),
    openConversation: (id) => set(openConversation(store.getState(), id)),
    beginRename: (id, returnFocus) => set(beginRename(store.getState(), id, returnFocus)),
    setRenameText: (renameText) => set({ renameText }),
    saveRename() {
      const update = saveRename(store.getState(), now());
      if (!update) return;
      set(update);
      backend.recordActivity("agent", "Renamed conversation", "Conversation updated");
    },
    cancelRename: () => set({ renameTarget: null, renameText: "" }),
    askRemoveConversation: (id, returnFocus) => set(askRemoveConversation(store.getState(), id, returnFocus)),
    closeRemoveConversation: () => set({ removalTarget: null, removalError: "" }),

    async confirmRemoveConversation() {
      const state = store.getState();
      const target = state.removalTarget;
      if (!target || removing || isRemovalBlocked(state, target)) return;
      removing = true;
      try {
        const automation = automationOf(state, target);
        if (automation) {
          await backend.deleteAutomation(automation.id);
          await backend.loadAutomations();
        }
        // Files staged meanwhile belong to the newest state of the conversation.
        const conversation = store.getState().conversations.find((item) => item.id === target);
        for (const batch of inBatches(stagedPaths(conversation))) await backend.deleteChatAttachments(batch);
      } catch {
        if (store.getState().removalTarget === target) set({ removalError: REMOVAL_FAILED_TEXT });
        backend.recordActivity("error", "Conversation removal failed", "Attachment cleanup was unavailable");
        return;
      } finally {
        removing = false;
      }
      const removed = store.getState().conversations.find((item) => item.id === target);
      set(removeConversation(store.getState(), target));
      backend.recordActivity("agent", "Removed conversation", `${agentFor(removed?.backend).label} conversation`);
    },

    async openNativeSession(summary) {
      const existing = store
        .getState()
        .conversations.find((item) => item.backend === summary.backend && item.sessionId === summary.id);
      if (existing) {
        set(openConversation(store.getState(), existing.id));
        return;
      }
      let messages: NativeMessage[];
      try {
        messages = await backend.loadNativeSession(summary.backend, summary.id);
      } catch {
        backend.recordActivity("error", "Could not open conversation", "Provider history was unavailable");
        return;
      }
      set(addNativeConversation(store.getState(), nativeConversation(summary, messages)));
      backend.recordActivity("agent", "Opened conversation", `${agentFor(summary.backend).label} history`);
    },

    startWithPrompt(prompt, activityTitle, activityDetail, title) {
      const update = createConversation(store.getState(), undefined, title || NEW_CONVERSATION_TITLE);
      set(update);
      backend.recordActivity("agent", activityTitle, activityDetail);
      const id = update.activeId!;
      later(() => backend.startTurn(id, prompt));
    },

    navigate(step) {
      const update = navigate(store.getState(), step);
      if (update) set(update);
    },
  };
}
