// The page's application state, held in one vanilla store outside React.
import type { SaveTroubles, UnreadableDocuments } from "../bridge/saveNotice";
import { createStore, type StoreApi } from "zustand/vanilla";
import { DEFAULT_BACKEND, newConversation } from "../client/agents";
import type {
  ActivityRecord,
  AgentId,
  AttachmentUpload,
  Automation,
  Conversation,
  NativeSessionSummary,
  NavigationEntry,
  QueuedMessage,
  RuntimeStatus,
  ScheduleDraft,
  SigninBackend,
} from "../client/records";

export type ViewId = "chat" | "wallets" | "plugins" | "skills" | "automations" | "activity" | "settings";

export interface SigningKeyRequest {
  /** Each increment asks the signing-key dialog to open. */
  id: number;
  generate: boolean;
}

/** The product account's sign-in the views started, while it runs. */
export interface BrisalSignInState {
  attempt: number;
  phase: "opening" | "browser-open";
}

export interface ScheduleEditorState {
  conversationId: string;
  automationId?: string;
  draft: ScheduleDraft;
}

export interface AppState {
  view: ViewId;
  conversations: Conversation[];
  activeId: string;
  runtimes: RuntimeStatus[];
  /** The agents' stored histories as last listed. */
  nativeSessions: NativeSessionSummary[];
  /** Conversation id to the turn id of its running turn. */
  running: Record<string, string>;
  /** Queued messages of all conversations, in order; the first of a conversation runs next. */
  queue: QueuedMessage[];
  /** Newest first. */
  activity: ActivityRecord[];
  chatNotifications: boolean;
  drafts: Record<string, string>;
  composerFiles: Record<string, AttachmentUpload[]>;
  /** "backend:sessionId" of stored histories hidden from the lists. */
  hiddenSessions: string[];
  booting: boolean;
  documentsLoaded: boolean;
  onboarding: boolean;
  signInBackend: SigninBackend | null;
  brisalSignIn: BrisalSignInState | null;
  paletteOpen: boolean;
  renameTarget: string | null;
  renameText: string;
  renameFocus: HTMLElement | null;
  removalTarget: string | null;
  removalError: string;
  removalFocus: HTMLElement | null;
  /** What the last save of each document left wrong: a failure, or the conversations nearly full. */
  saveTroubles: SaveTroubles;
  /** The window is shown and has the focus. */
  windowActive: boolean;
  /** The documents that could not be read at start-up. */
  unreadableDocuments: UnreadableDocuments;
  signingKeyRequest: SigningKeyRequest;
  signingOut: boolean;
  history: NavigationEntry[];
  historyIndex: number;
  probeChecking: boolean;
  probeFailed: boolean;

  // Automations and the schedule editor.
  automations: Automation[];
  automationsLoaded: boolean;
  automationsError: string;
  automationsGeneration: number;
  /** Automation ids whose run the page started and whose turn has not ended. */
  runsInProgress: string[];
  /** Automation id to the time the page last started a run of it. */
  lastStart: Record<string, number>;
  runnerTick: number;
  scheduleEditor: ScheduleEditorState | null;
  editorFocus: HTMLElement | null;
}

export type AppStore = StoreApi<AppState>;

export function initialState(backend: AgentId = DEFAULT_BACKEND, conversations?: Conversation[]): AppState {
  const list = conversations && conversations.length > 0 ? conversations : [newConversation(backend)];
  const activeId = list[0]!.id;
  return {
    view: "chat",
    conversations: list,
    activeId,
    runtimes: [],
    nativeSessions: [],
    running: {},
    queue: [],
    activity: [],
    chatNotifications: false,
    drafts: {},
    composerFiles: {},
    hiddenSessions: [],
    booting: true,
    documentsLoaded: false,
    onboarding: false,
    signInBackend: null,
    brisalSignIn: null,
    paletteOpen: false,
    renameTarget: null,
    renameText: "",
    renameFocus: null,
    removalTarget: null,
    removalError: "",
    removalFocus: null,
    saveTroubles: {},
    unreadableDocuments: {},
    windowActive: true,
    signingKeyRequest: { id: 0, generate: false },
    signingOut: false,
    history: [{ view: "chat", activeId }],
    historyIndex: 0,
    probeChecking: false,
    probeFailed: false,
    automations: [],
    automationsLoaded: false,
    automationsError: "",
    automationsGeneration: 0,
    runsInProgress: [],
    lastStart: {},
    runnerTick: 0,
    scheduleEditor: null,
    editorFocus: null,
  };
}

export function createAppStore(state: AppState = initialState()): AppStore {
  return createStore<AppState>()(() => state);
}

// Derived values.

/** The conversation with the active id, else the first one. */
export function activeConversation(state: AppState): Conversation | undefined {
  return state.conversations.find((conversation) => conversation.id === state.activeId) ?? state.conversations[0];
}

/** The conversation is the one shown in the chat view, and the window is shown and has the focus. */
export function isOnScreen(state: AppState, conversationId: string): boolean {
  return state.windowActive && state.view === "chat" && activeConversation(state)?.id === conversationId;
}

export function visibleNativeSessions(state: AppState): NativeSessionSummary[] {
  if (state.hiddenSessions.length === 0) return state.nativeSessions;
  const hidden = new Set(state.hiddenSessions);
  return state.nativeSessions.filter((session) => !hidden.has(`${session.backend}:${session.id}`));
}

export function queuedFor(state: AppState, conversationId: string): QueuedMessage[] {
  return state.queue.filter((message) => message.conversationId === conversationId);
}

/** The automation of a conversation: the first whose conversation id (else its own id) is that conversation's. */
export function automationOf(state: AppState, conversationId: string): Automation | null {
  return (
    state.automations.find((automation) => (automation.conversationId || automation.id) === conversationId) ?? null
  );
}
