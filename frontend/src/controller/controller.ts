// The conversation controller: start-up, turns, the queue, sign-out, activity and notifications.
import { agentFor, DEFAULT_BACKEND, newConversation } from "../client/agents";
import { documentPresence, type WindowPresence } from "../client/windowPresence";
import {
  draftsToStore,
  initialDocument,
  keptAsideAt,
  normalizeActivity,
  normalizeChatNotifications,
  normalizeConversations,
  normalizeDrafts,
  normalizeHiddenSessions,
  repairConversations,
  type DocumentKey,
} from "../bridge/documents";
import type { ResumedTurn, TakenUp } from "../bridge/commands";
import { documentSaver, type DocumentSaver, type SaveOutcome } from "../bridge/documentSaver";
import {
  DOCUMENT_NAMES,
  troubleAfterSave,
  type UnreadableDocument,
  type UnreadableDocuments,
} from "../bridge/saveNotice";
import { newId as randomId } from "../client/ids";
import { cutUnits } from "../client/text";
import type {
  ActivityKind,
  AgentEvent,
  AgentId,
  AttachmentUpload,
  Conversation,
  Effort,
  QueuedMessage,
  SigninBackend,
  StagedAttachment,
} from "../client/records";
import { hasBridge } from "../bridge/transport";
import { streamFrame } from "../kit/nextFrame";
import { RuntimeProbe, scheduleProbes } from "./runtimeProbe";
import { createBrisalSignIn, type BrisalSignIn } from "./brisalSignIn";
import { claudeCommandRefusal } from "./claudeCommand";
import { agentLabel, hasReadyAgent, isSigningReady, reassignEmptyConversations } from "../client/runtimes";
import { trackHistory } from "../navigation/conversationList";
import { bridgeApi, type ControllerApi } from "../store/api";
import type {
  AutomationActions,
  AutomationFactory,
  ControllerContext,
  NavigationActions,
  NavigationFactory,
} from "../store/extensions";
import { automationActions as defaultAutomations, type ScheduleEditorActions } from "../automations/automationActions";
import { navigationActions as defaultNavigation } from "./navigationBinding";
import {
  activeConversation,
  automationOf,
  createAppStore,
  initialState,
  isOnScreen,
  type AppState,
  type AppStore,
  type ViewId,
} from "../store/state";
import {
  addActivity,
  applyAgentEvent,
  beginTurn,
  turnMessages,
  countSuffix,
  failTurn,
  moveQueued,
  newActivityRecord,
  SIGN_OUT_CANCEL_TEXT,
  turnFailureText,
  updateConversation,
  updateMessage,
  withdrawTurn,
  type EventContext,
} from "./updates";

export const LOAD_FAILURE_LOG = "Could not load native app state";
export const NOTIFY_FINISHED = "Brisal task finished";
export const NOTIFY_ATTENTION = "Brisal task needs attention";
export const NOTIFY_BODY = "Open Brisal Desktop to review the result.";
/** Streamed text applied in one frame at most, in UTF-16 code units. */
export const FRAME_TEXT = 128 * 1024;
export const DOCUMENT_LOAD_FAILED_TITLE = "Saved data unavailable";

/** What the activity log says about a document that could not be read at start-up. */
export function documentLoadFailedDetail(key: StoredKey, document: UnreadableDocument): string {
  const outcome =
    "keptAs" in document
      ? `the file is kept as ${document.keptAs}, and changes are saved from now on`
      : "changes aren’t saved, so that the stored file is not replaced";
  return `${DOCUMENT_NAMES[key]} couldn’t be read; ${outcome}`;
}

type StoredKey = Exclude<DocumentKey, "legal-consent">;

/** A message sent (true), refused (false), or refused by the application for the reason given. */
export type SendOutcome = boolean | string;

export interface ControllerDeps {
  api?: ControllerApi;
  inApp?: boolean;
  now?: () => number;
  newId?: () => string;
  navigation?: NavigationFactory;
  automations?: AutomationFactory;
  createSaver?: <T>(key: DocumentKey, report: (outcome: SaveOutcome<T>) => void) => DocumentSaver<T>;
  /** Installs the repeated probe while it is not paused; returns its removal. */
  scheduleProbes?: (refresh: (force: boolean) => Promise<unknown>) => () => void;
  logError?: (text: string) => void;
  /** Runs `callback` once before the next frame; returns its cancellation. Streamed text is applied there. */
  scheduleFrame?: (callback: () => void) => () => void;
  /** Whether the window is shown and focused; a conversation counts as on screen only then. */
  presence?: WindowPresence;
  /** Preview mode: the stored values read at once. */
  preview?: Partial<Pick<AppState, "conversations" | "activity" | "chatNotifications" | "drafts" | "hiddenSessions">>;
}

type Update<T> = T | ((previous: T) => T);
const resolve = <T>(update: Update<T>, previous: T): T =>
  typeof update === "function" ? (update as (previous: T) => T)(previous) : update;

export interface Controller extends NavigationActions, Omit<AutomationActions, "install"> {
  store: AppStore;
  /** All operations of the automation side, the schedule editor's included. */
  automation(): AutomationActions & Partial<ScheduleEditorActions>;
  probe: RuntimeProbe;
  /** The product account's sign-in of Settings and Credentials, shared by both. */
  brisalSignIn: BrisalSignIn;
  /** Loads the documents, runs the boot probe and loads the automations. */
  start(): Promise<void>;
  dispose(): void;
  /** Writes what the savers hold at once; settles once every write has. */
  flushSavers(): Promise<unknown>;
  sendMessage(prompt: string, uploads?: AttachmentUpload[], mode?: "queue" | "interrupt"): Promise<SendOutcome>;
  stopActiveTurn(): Promise<void>;
  removeQueuedMessage(id: string): Promise<void>;
  moveQueuedMessage(id: string, step: -1 | 1): void;
  signOutBrisal(): Promise<void>;
  recordActivity(kind: ActivityKind, title: string, detail: string): void;
  openSignIn(backend: SigninBackend): void;
  closeSignIn(): void;
  afterSignIn(): Promise<void>;
  openSigningKeyDialog(generate: boolean): void;
  setView(view: ViewId): void;
  setDraft(conversationId: string, update: Update<string>): void;
  setComposerFiles(conversationId: string, update: Update<AttachmentUpload[]>): void;
  setEffort(conversationId: string, effort: Effort): void;
  setPaletteOpen(open: boolean): void;
  setRenameText(text: string): void;
  /** Sets the conversation-notification setting as it is. */
  setChatNotifications(enabled: boolean): void;
  completeOnboarding(): void;
  /** Settings confirmed that the product account has signed out. */
  brisalSignedOut(): void;
  startTurn: ControllerContext["startTurn"];
}

/** Outside the application the stored values are read from local storage at once. */
function previewDocuments(): NonNullable<ControllerDeps["preview"]> {
  const conversations = initialDocument<unknown>("conversations", []);
  return {
    conversations:
      Array.isArray(conversations) && conversations.length > 0 ? normalizeConversations(conversations) : [],
    activity: normalizeActivity(initialDocument<unknown>("activity", [])),
    chatNotifications: normalizeChatNotifications(initialDocument<unknown>("chat-notifications", false)),
    drafts: normalizeDrafts(initialDocument<unknown>("chat-drafts", {})),
    hiddenSessions: normalizeHiddenSessions(initialDocument<unknown>("hidden-sessions", [])),
  };
}

/**
 * Whether the conversations changed by hand rather than by a turn's events: one added, removed or moved, renamed,
 * its agent or effort changed, or a message added (a message sent). Streamed text and a turn's end are not.
 */
export function reshaped(list: Conversation[], previous: Conversation[]): boolean {
  if (list.length !== previous.length) return true;
  for (let i = 0; i < list.length; i++) {
    const now = list[i]!;
    const before = previous[i]!;
    if (now === before) continue;
    if (
      now.id !== before.id ||
      now.title !== before.title ||
      now.backend !== before.backend ||
      now.effort !== before.effort ||
      now.messages.length !== before.messages.length
    )
      return true;
  }
  return false;
}

/** The drafts with the texts of `messages` after each conversation's own, in order, a blank line between. */
export function withUnsent(drafts: Record<string, string>, messages: QueuedMessage[]): Record<string, string> {
  const next = { ...drafts };
  for (const message of messages) {
    if (message.prompt === "") continue;
    const draft = next[message.conversationId] ?? "";
    next[message.conversationId] = draft === "" ? message.prompt : `${draft}\n\n${message.prompt}`;
  }
  return next;
}

export function createController(deps: ControllerDeps = {}): Controller {
  const api = deps.api ?? bridgeApi;
  const inApp = deps.inApp ?? hasBridge();
  const now = deps.now ?? Date.now;
  const newId = deps.newId ?? randomId;
  const logError = deps.logError ?? ((text: string) => console.error(text));
  const scheduleFrame = deps.scheduleFrame ?? streamFrame;
  const presence = deps.presence ?? documentPresence;
  const createSaver =
    deps.createSaver ??
    (<T>(key: DocumentKey, report: (outcome: SaveOutcome<T>) => void) =>
      documentSaver<T>(key, api.saveDocument, report));

  const preview = inApp ? undefined : (deps.preview ?? previewDocuments());
  const start = initialState(DEFAULT_BACKEND, preview?.conversations);
  const store = createAppStore({
    ...start,
    ...(preview ? { ...preview, conversations: start.conversations, documentsLoaded: true } : {}),
  });
  const get = store.getState;
  const set = store.setState;

  const recordActivity = (kind: ActivityKind, title: string, detail: string) =>
    set({ activity: addActivity(get().activity, newActivityRecord(newId(), kind, title, detail, now())) });

  const probe = new RuntimeProbe(
    api.probeRuntimes,
    (runtimes) => set({ runtimes, conversations: reassignEmptyConversations(get().conversations, runtimes) }),
    (flags) => set({ probeChecking: flags.checking, probeFailed: flags.failed }),
  );
  const refreshRuntimes = () => probe.refresh(true);
  const ignore = () => {};
  const brisalSignIn = createBrisalSignIn({
    store,
    refresh: refreshRuntimes,
    signIn: (backend, onEvent) => api.signInAgent(backend, onEvent),
    cancel: (backend) => api.cancelAgentSignIn(backend),
  });

  // Documents: each stored slice has a saver, enabled only once its load succeeded. `stored` is what is saved of the
  // slice, when not the slice itself; `now` tells a change saved at once rather than at the savers' pace.
  interface StoredSlice {
    key: StoredKey;
    select: (state: AppState) => unknown;
    stored?: (state: AppState) => unknown;
    now?: (state: AppState, previous: AppState) => boolean;
  }
  const slices: StoredSlice[] = [
    {
      key: "conversations",
      select: (s) => s.conversations,
      now: (s, previous) => reshaped(s.conversations, previous.conversations),
    },
    { key: "activity", select: (s) => s.activity },
    { key: "chat-notifications", select: (s) => s.chatNotifications, now: () => true },
    {
      key: "chat-drafts",
      select: (s) => s.drafts,
      stored: (s) => draftsToStore(s.drafts),
      // A draft cleared (its message sent): a page that comes back must not offer it again.
      now: (s, previous) => Object.keys(previous.drafts).some((id) => previous.drafts[id] && !s.drafts[id]),
    },
    { key: "hidden-sessions", select: (s) => s.hiddenSessions, now: () => true },
  ];
  const savers = new Map<StoredKey, DocumentSaver<unknown>>();
  const storedValue = (slice: StoredSlice, state: AppState) => (slice.stored ?? slice.select)(state);
  const enableSaver = (slice: StoredSlice) => {
    const { key } = slice;
    const saver = createSaver<unknown>(key, (outcome) => {
      const trouble = troubleAfterSave(key, outcome);
      const troubles = get().saveTroubles;
      if (JSON.stringify(trouble) === JSON.stringify(troubles[key])) return;
      set({ saveTroubles: { ...troubles, [key]: trouble } });
    });
    savers.set(key, saver);
    saver.update(storedValue(slice, get()), true);
  };
  /** Writes at once what the savers hold and have not written; settles when all is written. Savers still off
   * write nothing. */
  const flushSavers = () => Promise.allSettled([...savers.values()].map((saver) => saver.flushPending()));
  const unsubscribeSavers = store.subscribe((state, previous) => {
    for (const slice of slices) {
      const saver = savers.get(slice.key);
      if (!saver || slice.select(state) === slice.select(previous)) continue;
      saver.update(storedValue(slice, state), true);
      if (slice.now?.(state, previous)) saver.flush().catch(ignore);
    }
  });

  /**
   * The stored conversations with the turns the application still runs (or ended since the page before stored
   * them) taken up, each in its own message (by its turn id), which its events fill again: a turn whose messages
   * were not stored gets its question and answer back, a running turn whose conversation was not stored gets it
   * back, and a turn whose end is stored is left as stored. The other streaming messages are repaired.
   */
  function takeUpTurns(value: unknown, turns: ResumedTurn[]) {
    let list: Conversation[] = normalizeConversations(value, now(), new Set(turns.map((turn) => turn.conversationId)));
    const running: Record<string, string> = {};
    const plans: TurnPlan[] = [];
    for (const turn of turns) {
      let conversation = list.find((item) => item.id === turn.conversationId);
      // A conversation missing with a turn of its own was not stored yet, unless it was stored and then removed.
      if (!conversation && (turn.running || !turn.stored)) {
        conversation = { ...newConversation(turn.backend), id: turn.conversationId, updatedAt: now() };
        list = [conversation, ...list];
      }
      const message = conversation?.messages.find((item) => item.role === "assistant" && item.turnId === turn.turnId);
      if (!conversation || (message && message.status !== "streaming")) {
        if (turn.running) api.stopAgentTurn(turn.turnId).catch(ignore);
        continue;
      }
      const messageId = message?.id ?? newId();
      if (message) {
        list = updateMessage(list, conversation.id, messageId, ({ parts: _parts, ...rest }) => ({ ...rest, text: "" }));
      } else {
        list = beginTurn(list, {
          conversationId: conversation.id,
          now: now(),
          ...turnMessages({
            userId: newId(),
            messageId,
            turnId: turn.turnId,
            prompt: turn.prompt,
            files: turn.attachments,
            automationId: turn.automationId,
          }),
        });
      }
      // The conversation's turn is the one that began last.
      running[conversation.id] = turn.turnId;
      plans.push({
        turnId: turn.turnId,
        conversationId: conversation.id,
        messageId,
        automationId: turn.automationId ?? undefined,
        label: agentLabel(conversation.backend),
        prompt: turn.prompt,
        files: turn.attachments,
        backend: conversation.backend,
        sessionId: conversation.sessionId ?? null,
        effort: conversation.effort ?? "medium",
        follow: turn.follow,
      });
    }
    // A turn not taken up (one the quit before ended) leaves its message to the repair, also beside one taken up.
    const following = new Set(plans.map((plan) => plan.turnId));
    return { list: repairConversations(list, now(), new Set(Object.keys(running)), following), running, plans };
  }

  async function loadDocuments(): Promise<void> {
    const [conversationsLoad, activityLoad, notificationsLoad, draftsLoad, hiddenLoad, resumed] =
      await Promise.allSettled([
        api.loadDocument<unknown>("conversations", []),
        api.loadDocument<unknown>("activity", []),
        api.loadDocument<unknown>("chat-notifications", false),
        api.loadDocument<unknown>("chat-drafts", {}),
        api.loadDocument<unknown>("hidden-sessions", []),
        // The turns still running for the page before this one, before its streaming messages are repaired.
        api.resumeAgentTurns(),
      ]);
    const resumedTurns: TakenUp =
      resumed.status === "fulfilled" ? resumed.value : { turns: [], queued: [], unsent: [] };
    const turns = resumedTurns.turns;
    // The messages the last quit left queued go back to their conversations' drafts, never sent on their own. One
    // the page before took out to start may have its question stored: by its id, it goes from the conversation.
    let unsent = (resumedTurns.unsent ?? []).filter((message) => !turns.some((turn) => turn.turnId === message.id));
    const failed: StoredKey[] = [];
    const unreadable: UnreadableDocuments = {};
    // A document the application kept aside starts anew, and is saved from now on; one it could not keep aside
    // stays failed, its saver off, so that nothing replaces the stored file.
    const loaded = <T>(key: StoredKey, result: PromiseSettledResult<T>, fallback: T): PromiseSettledResult<T> => {
      if (result.status === "fulfilled") return result;
      const keptAs = keptAsideAt(result.reason);
      if (keptAs !== undefined) {
        unreadable[key] = { keptAs };
        return { status: "fulfilled", value: fallback };
      }
      unreadable[key] = { error: typeof result.reason === "string" ? result.reason : String(result.reason) };
      failed.push(key);
      return result;
    };
    const conversations = loaded<unknown>("conversations", conversationsLoad, []);
    const activity = loaded<unknown>("activity", activityLoad, []);
    const notifications = loaded<unknown>("chat-notifications", notificationsLoad, false);
    const drafts = loaded<unknown>("chat-drafts", draftsLoad, {});
    const hidden = loaded<unknown>("hidden-sessions", hiddenLoad, []);
    const change: Partial<AppState> = { documentsLoaded: true, unreadableDocuments: unreadable };
    let plans: TurnPlan[] = [];
    if (conversations.status === "fulfilled") {
      const taken = takeUpTurns(conversations.value, turns);
      // The messages queued on the page before, but those whose turn began. One the page before took out to start
      // may have its question and answer stored while its start never reached the application: it is asked again
      // from the queue, so those go.
      const queued = resumedTurns.queued.filter(
        (message) =>
          taken.list.some((conversation) => conversation.id === message.conversationId) &&
          !turns.some((turn) => turn.turnId === message.id),
      );
      unsent = unsent.filter((message) =>
        taken.list.some((conversation) => conversation.id === message.conversationId),
      );
      const list = [...queued, ...unsent].reduce(
        (all, message) => withdrawTurn(all, message.conversationId, message.id),
        taken.list,
      );
      plans = taken.plans;
      // Theirs from the first state that holds them: a run record merged meanwhile would write them too.
      for (const plan of plans) applying.add(plan.turnId);
      const activeId = list[0]!.id;
      Object.assign(change, {
        conversations: list,
        activeId,
        history: [{ view: "chat", activeId }],
        historyIndex: 0,
        running: { ...get().running, ...taken.running },
        queue: [...get().queue, ...queued],
      });
    } else {
      for (const turn of turns) if (turn.running) api.stopAgentTurn(turn.turnId).catch(ignore);
    }
    if (activity.status === "fulfilled") change.activity = normalizeActivity(activity.value);
    if (notifications.status === "fulfilled")
      change.chatNotifications = normalizeChatNotifications(notifications.value);
    if (drafts.status === "fulfilled") change.drafts = normalizeDrafts(drafts.value);
    // Shown even where the drafts cannot be stored: the application keeps them until a drafts document is.
    if (unsent.length > 0) change.drafts = withUnsent(change.drafts ?? get().drafts, unsent);
    if (hidden.status === "fulfilled") change.hiddenSessions = normalizeHiddenSessions(hidden.value);
    set(change);
    // A document that could not be read keeps its saver off, so the initial value never replaces it.
    const unreadableKeys = Object.keys(unreadable) as StoredKey[];
    if (unreadableKeys.length > 0) {
      logError(LOAD_FAILURE_LOG);
      for (const key of unreadableKeys)
        recordActivity("error", DOCUMENT_LOAD_FAILED_TITLE, documentLoadFailedDetail(key, unreadable[key]!));
    }
    if (conversations.status === "fulfilled") keepQueue();
    void returnAttachments(unsent);
    // The conversations are saved once the turns taken up hold their events so far again: a save before would
    // store less of their answers than the file holds.
    const held = plans.length > 0 ? slices.find((slice) => slice.key === "conversations") : undefined;
    for (const slice of slices) if (!failed.includes(slice.key) && slice !== held) enableSaver(slice);
    const caughtUp = plans.map((plan) => new Promise<void>((resolve) => void runTurn(plan, resolve)));
    if (held) void Promise.all(caughtUp).then(() => enableSaver(held));
    // A queued message whose conversation runs no turn runs now.
    for (const conversationId of new Set(get().queue.map((message) => message.conversationId)))
      if (!get().running[conversationId]) startNext(conversationId);
  }

  async function bootProbe(): Promise<void> {
    const [runtimes, sessions] = await Promise.allSettled([
      probe.refresh(true),
      api.listNativeSessions().catch(() => []),
    ]);
    if (runtimes.status === "rejected") {
      set({ onboarding: true, booting: false });
      return;
    }
    set({
      nativeSessions: sessions.status === "fulfilled" ? sessions.value : [],
      onboarding: !(isSigningReady(runtimes.value) && hasReadyAgent(runtimes.value)),
      booting: false,
    });
  }

  // The repeated probe runs only while nothing pauses it.
  const probePaused = (state: AppState) => state.booting || state.onboarding || state.signInBackend !== null;
  const installSchedule = deps.scheduleProbes ?? ((refresh) => scheduleProbes(refresh));
  let removeSchedule: (() => void) | null = null;
  const updateSchedule = () => {
    const paused = probePaused(get());
    if (paused && removeSchedule) {
      removeSchedule();
      removeSchedule = null;
    } else if (!paused && !removeSchedule && started) {
      removeSchedule = installSchedule((force) => probe.refresh(force));
    }
  };
  const unsubscribeSchedule = store.subscribe(updateSchedule);
  // Every change of the view or the active conversation that no history step made enters the history.
  const unsubscribeHistory = store.subscribe((state, previous) => {
    if (state.view === previous.view && state.activeId === previous.activeId) return;
    const history = trackHistory(state, previous);
    if (history) set(history);
  });
  let started = false;

  /** Keeps `windowActive` as the window is; a conversation shown when the window comes back is read. */
  function watchPresence(): () => void {
    const update = () => {
      const windowActive = presence.active();
      if (windowActive === get().windowActive) return;
      const state = get();
      const shown = windowActive && state.view === "chat" ? activeConversation(state) : undefined;
      set({
        windowActive,
        ...(shown?.unread
          ? { conversations: updateConversation(state.conversations, shown.id, (c) => ({ ...c, unread: false })) }
          : {}),
      });
    };
    update();
    return presence.watch(update);
  }

  function notifyOffScreen(attention: boolean): void {
    if (!inApp || !get().chatNotifications) return;
    api.notify(attention ? NOTIFY_ATTENTION : NOTIFY_FINISHED, NOTIFY_BODY).catch(ignore);
  }

  async function deleteUnsent(files: StagedAttachment[], detail = "Unsent attachment copies could not be removed") {
    if (files.length === 0) return;
    try {
      await api.deleteChatAttachments(files.map((file) => file.path));
    } catch {
      recordActivity("error", "Attachment cleanup failed", detail);
    }
  }

  async function refreshNativeSessions(): Promise<void> {
    const sessions = await api.listNativeSessions().catch(() => []);
    set({ nativeSessions: sessions });
  }

  // The queue as the application keeps it for a page loaded again: the messages waiting, after those taken out
  // to start (until their turn ends: the application drops each once its turn begins, so one whose start has not
  // reached it yet is not lost). Kept from the take-up on, which brings back the queue of the page before.
  const starting = new Map<string, QueuedMessage>();
  // The turns whose events the page applies: their messages have no other writer meanwhile.
  const applying = new Set<string>();
  let queueKept = false;
  // The last hand-over, which a quit waits for.
  let keeping: Promise<unknown> = Promise.resolve();
  const keepQueue = () => {
    queueKept = true;
    if (inApp) keeping = api.keepQueuedMessages([...starting.values(), ...get().queue]).catch(ignore);
  };

  /** The files of messages a quit left queued, back in their composers; their staged copies go once read. */
  async function returnAttachments(messages: QueuedMessage[]): Promise<void> {
    for (const message of messages) {
      if (message.attachments.length === 0) continue;
      try {
        const uploads = await Promise.all(
          message.attachments.map(async (file) => ({
            name: file.name,
            mediaType: file.mediaType,
            dataUrl: await api.readChatAttachment(file.path, file.mediaType),
          })),
        );
        const files = get().composerFiles;
        set({
          composerFiles: {
            ...files,
            [message.conversationId]: [...(files[message.conversationId] ?? []), ...uploads],
          },
        });
        await deleteUnsent(message.attachments);
      } catch {
        recordActivity("error", "Could not attach files", "One or more files could not be prepared");
      }
    }
  }
  const unsubscribeQueue = store.subscribe((state, previous) => {
    if (queueKept && state.queue !== previous.queue) keepQueue();
  });

  /** Starts the conversation's next queued message, as its turn's id; false when none started. */
  function startNext(conversationId: string): boolean {
    const state = get();
    if (state.signingOut) return false;
    const next = state.queue.find((message) => message.conversationId === conversationId);
    if (!next) return false;
    starting.set(next.id, next);
    set({ queue: state.queue.filter((message) => message !== next) });
    // The next turn replaces the running-map entry before anything else can run.
    const turn = startTurn(conversationId, next.prompt, next.attachments, undefined, next.id);
    if (turn) return true;
    starting.delete(next.id);
    if (queueKept) keepQueue();
    return false;
  }

  function finishTurn(conversationId: string, turnId: string): void {
    starting.delete(turnId);
    // A turn taken up before the conversation's last one leaves the queue to that one.
    if (get().running[conversationId] !== turnId) return;
    if (startNext(conversationId)) return;
    const running = get().running;
    if (running[conversationId] === turnId) {
      const { [conversationId]: _finished, ...rest } = running;
      set({ running: rest });
    }
  }

  function startTurn(
    conversationId: string,
    prompt: string,
    files: StagedAttachment[],
    automationId?: string,
    turnId = newId(),
  ): Promise<void> | null {
    const state = get();
    if (state.signingOut) return null;
    const conversation = state.conversations.find((item) => item.id === conversationId);
    if (!conversation) {
      void deleteUnsent(files);
      return null;
    }
    const messageId = newId();
    const owner = automationOf(state, conversationId);
    const label = agentLabel(conversation.backend);
    set({
      conversations: beginTurn(state.conversations, {
        conversationId,
        now: now(),
        ...turnMessages({
          userId: newId(),
          messageId,
          turnId,
          prompt,
          files,
          automationId,
          scheduleActionId: owner?.id,
        }),
      }),
      running: { ...state.running, [conversationId]: turnId },
    });
    recordActivity("agent", "Started conversation", label + countSuffix(files.length, "attachment", "attachments"));
    return runTurn({
      turnId,
      conversationId,
      messageId,
      automationId,
      label,
      prompt,
      files,
      backend: conversation.backend,
      sessionId: conversation.sessionId ?? null,
      effort: conversation.effort ?? "medium",
    });
  }

  interface TurnPlan {
    turnId: string;
    conversationId: string;
    messageId: string;
    automationId: string | undefined;
    label: string;
    prompt: string;
    files: StagedAttachment[];
    backend: AgentId;
    sessionId: string | null;
    effort: Effort;
    /** A turn taken up from the page before: its events and result, in place of a start. */
    follow?: ResumedTurn["follow"];
  }

  /** Runs the turn of `plan`; `caughtUp` is called once a taken-up turn's events so far are applied. */
  async function runTurn(plan: TurnPlan, caughtUp?: () => void): Promise<void> {
    const { turnId, conversationId, messageId, label } = plan;
    applying.add(turnId);
    let errorSeen = false;
    let endSeen = false;
    const context = (): EventContext => ({
      conversationId,
      messageId,
      onScreen: isOnScreen(get(), conversationId),
      errorSeen,
      now: now(),
    });
    // Text deltas are gathered and applied on the stream's clock, at most FRAME_TEXT characters a frame, so that a long
    // burst is drawn over several frames. Any other event applies the text gathered before it at once, unless
    // more waits than a frame takes: then it waits its turn behind that text, so the order of events holds.
    const waiting: (AgentEvent | { kind: "text"; pieces: string[] })[] = [];
    let waitingText = 0;
    let cancelFrame: (() => void) | null = null;
    let drained: (() => void)[] = [];
    const applyText = (text: string) => {
      if (text !== "")
        set({ conversations: applyAgentEvent(get().conversations, { turnId, kind: "text", text }, context()) });
    };
    const applyEvent = (event: AgentEvent) => {
      if (event.kind === "error") {
        errorSeen = true;
        recordActivity("error", "Conversation failed", `${label} needs attention`);
      }
      const eventContext = context();
      if (event.kind === "end") {
        endSeen = true;
        if (!eventContext.onScreen) notifyOffScreen(errorSeen);
      }
      set({ conversations: applyAgentEvent(get().conversations, event, eventContext) });
    };
    /** Applies what waits, in order, with at most `limit` characters of text. */
    const applyWaiting = (limit: number) => {
      let text = "";
      while (waiting.length > 0) {
        const next = waiting[0]!;
        if (!("pieces" in next)) {
          applyText(text);
          text = "";
          waiting.shift();
          applyEvent(next);
          continue;
        }
        const whole = next.pieces.length === 1 ? next.pieces[0]! : next.pieces.join("");
        const piece = cutUnits(whole, limit - text.length);
        if (piece === "") break;
        text += piece;
        waitingText -= piece.length;
        if (piece.length === whole.length) waiting.shift();
        else next.pieces = [whole.slice(piece.length)];
      }
      applyText(text);
      if (waiting.length === 0) {
        cancelFrame?.();
        cancelFrame = null;
        for (const resolve of drained.splice(0)) resolve();
      }
    };
    const frame = () => {
      cancelFrame = null;
      applyWaiting(FRAME_TEXT);
      if (waiting.length > 0) cancelFrame = scheduleFrame(frame);
    };
    /** Settles once everything that waited is applied: at once when it fits in a frame. */
    const applyAll = () =>
      new Promise<void>((resolve) => {
        if (waitingText <= FRAME_TEXT) applyWaiting(Number.POSITIVE_INFINITY);
        if (waiting.length === 0) resolve();
        else drained.push(resolve);
      });
    const onEvent = (event: AgentEvent) => {
      if (event.kind === "text") {
        if (event.text === undefined || event.text === null || event.text === "") return;
        const last = waiting.at(-1);
        if (last && "pieces" in last) last.pieces.push(event.text);
        else waiting.push({ kind: "text", pieces: [event.text] });
        waitingText += event.text.length;
        cancelFrame ??= scheduleFrame(frame);
        return;
      }
      waiting.push(event);
      if (waitingText <= FRAME_TEXT) applyWaiting(Number.POSITIVE_INFINITY);
    };

    let failure: { error: unknown } | null = null;
    try {
      if (plan.follow) {
        const following = plan.follow(onEvent);
        void applyAll().then(caughtUp);
        await following;
      } else
        await api.startAgentTurn(
          {
            turnId,
            conversationId,
            automationId: plan.automationId ?? null,
            backend: plan.backend,
            prompt: plan.prompt,
            sessionId: plan.sessionId,
            model: agentFor(plan.backend).defaultModel ?? null,
            effort: plan.effort,
            attachments: plan.files,
          },
          onEvent,
        );
    } catch (error) {
      failure = { error };
    }
    await applyAll();
    caughtUp?.();

    if (failure === null) {
      if (!errorSeen && !endSeen) {
        set({
          conversations: updateMessage(get().conversations, conversationId, messageId, (message) => ({
            ...message,
            status: "complete",
          })),
        });
      }
      await refreshNativeSessions();
      if (errorSeen) await refreshRuntimes().catch(ignore);
      else recordActivity("agent", "Finished conversation", label);
    } else {
      errorSeen = true;
      const text = turnFailureText(failure.error);
      recordActivity("error", "Conversation failed", `${label} needs attention`);
      const failedContext = context();
      if (!endSeen && !failedContext.onScreen) notifyOffScreen(true);
      set({ conversations: failTurn(get().conversations, failedContext, text) });
      await refreshRuntimes().catch(ignore);
    }

    if (plan.automationId) await automationActions().loadAutomations().catch(ignore);
    applying.delete(turnId);
    finishTurn(conversationId, turnId);
  }

  async function sendMessage(
    prompt: string,
    uploads: AttachmentUpload[] = [],
    mode: "queue" | "interrupt" = "queue",
  ): Promise<SendOutcome> {
    if (get().signingOut) return false;
    const active = activeConversation(get());
    if (!active) return false;
    const targetId = active.id;
    // A message sent in place of the running turn that would be refused stops nothing.
    if (mode === "interrupt" && active.backend === "claude" && get().running[targetId]) {
      const refusal = claudeCommandRefusal(prompt);
      if (refusal) return refusal;
    }
    let files: StagedAttachment[] = [];
    if (uploads.length > 0) {
      try {
        files = await api.stageChatAttachments(newId(), uploads);
      } catch (error) {
        recordActivity("error", "Could not attach files", "One or more files could not be prepared");
        return typeof error === "string" && error !== "" ? error : false;
      }
    }
    const state = get();
    const target = state.conversations.find((conversation) => conversation.id === targetId);
    if (state.signingOut || !target) {
      await deleteUnsent(files);
      return false;
    }
    const runningTurn = state.running[targetId];
    if (!runningTurn) {
      void startTurn(targetId, prompt, files);
      return true;
    }
    const queued: QueuedMessage = { id: newId(), conversationId: targetId, prompt, attachments: files };
    const interrupt = mode === "interrupt";
    set({ queue: interrupt ? [queued, ...state.queue] : [...state.queue, queued] });
    recordActivity(
      "agent",
      interrupt ? "Changed current task" : "Queued message",
      agentLabel(target.backend) + countSuffix(files.length, "attached file", "attached files"),
    );
    if (interrupt) {
      api
        .stopAgentTurn(runningTurn)
        .catch(() => recordActivity("error", "Could not stop current task", "The new message will run next"));
    }
    return true;
  }

  async function stopActiveTurn(): Promise<void> {
    const state = get();
    const conversation = activeConversation(state);
    const turnId = conversation ? state.running[conversation.id] : undefined;
    if (!conversation || !turnId) return;
    try {
      await api.stopAgentTurn(turnId);
    } catch {
      recordActivity("error", "Could not stop current task", `${agentLabel(conversation.backend)} needs attention`);
    }
  }

  async function removeQueuedMessage(id: string): Promise<void> {
    const message = get().queue.find((item) => item.id === id);
    if (!message) return;
    set({ queue: get().queue.filter((item) => item.id !== id) });
    await deleteUnsent(message.attachments, "A removed queued message left local attachment copies");
    recordActivity("agent", "Removed queued message", "Conversation queue updated");
  }

  async function signOutBrisal(): Promise<void> {
    set({ signingOut: true });
    const state = get();
    let conversations = state.conversations;
    for (const message of state.queue) {
      conversations = updateConversation(conversations, message.conversationId, (conversation) => ({
        ...conversation,
        messages: [
          ...conversation.messages,
          { id: newId(), role: "user", text: message.prompt, attachments: message.attachments, status: "complete" },
          { id: newId(), role: "assistant", text: SIGN_OUT_CANCEL_TEXT, status: "error" },
        ],
      }));
    }
    set({ queue: [], conversations });
    try {
      await api.logoutBrisal();
      await automationActions().loadAutomations().catch(ignore);
    } finally {
      set({ signingOut: false });
    }
  }

  const context: ControllerContext = {
    store,
    api,
    now,
    newId,
    inApp,
    recordActivity,
    saveDocumentNow: async (key) => {
      await savers.get(key)?.flush();
    },
    startTurn,
    applyingTurns: () => applying,
    refreshRuntimes,
    automations: () => automationActions(),
  };
  let automations: (AutomationActions & Partial<ScheduleEditorActions>) | undefined;
  const automationActions = () => (automations ??= (deps.automations ?? defaultAutomations)(context));
  const navigation = (deps.navigation ?? defaultNavigation)(context);
  const removals: (() => void)[] = [];
  let disposed = false;

  return {
    ...navigation,
    loadAutomations: () => automationActions().loadAutomations(),
    openSchedule: (draft, automation) => automationActions().openSchedule(draft, automation),
    saveSchedule: (draft, enabled) => automationActions().saveSchedule(draft, enabled),
    removeSchedule: (id) => automationActions().removeSchedule(id),
    manageSchedule: (operation, actionContext, origin) =>
      automationActions().manageSchedule(operation, actionContext, origin),
    closeSchedule: () => automationActions().closeSchedule(),
    store,
    automation: () => automationActions(),
    probe,
    brisalSignIn,
    flushSavers,
    async start() {
      if (started) return;
      started = true;
      removals.push(watchPresence());
      const navigationInstall = navigation.install?.();
      if (navigationInstall) removals.push(navigationInstall);
      const automationInstall = automationActions().install?.();
      if (automationInstall) removals.push(automationInstall);
      if (!inApp) {
        for (const slice of slices) enableSaver(slice);
      }
      api
        .onQuit?.(() => Promise.allSettled([flushSavers(), keeping]))
        .then((remove) => (disposed ? remove() : removals.push(remove)))
        .catch(ignore);
      const loading = Promise.all([inApp ? loadDocuments() : Promise.resolve(), bootProbe()]);
      const automationLoad = automationActions()
        .loadAutomations()
        .catch(() => recordActivity("error", "Automation load failed", "Saved automations were unavailable"));
      updateSchedule();
      await Promise.all([loading, automationLoad]);
    },
    dispose() {
      disposed = true;
      unsubscribeSavers();
      unsubscribeQueue();
      unsubscribeSchedule();
      unsubscribeHistory();
      removeSchedule?.();
      removeSchedule = null;
      for (const saver of savers.values()) saver.dispose();
      for (const remove of removals.splice(0)) remove();
    },
    sendMessage,
    stopActiveTurn,
    removeQueuedMessage,
    moveQueuedMessage: (id, step) => set({ queue: moveQueued(get().queue, id, step) }),
    signOutBrisal,
    recordActivity,
    openSignIn: (backend) => set({ signInBackend: backend }),
    closeSignIn() {
      set({ signInBackend: null });
      refreshRuntimes().catch(ignore);
    },
    async afterSignIn() {
      await refreshRuntimes().catch(ignore);
    },
    openSigningKeyDialog(generate) {
      set({ signingKeyRequest: { id: get().signingKeyRequest.id + 1, generate } });
    },
    setView: (view) => set({ view }),
    setDraft(conversationId, update) {
      const drafts = get().drafts;
      set({ drafts: { ...drafts, [conversationId]: resolve(update, drafts[conversationId] ?? "") } });
    },
    setComposerFiles(conversationId, update) {
      const files = get().composerFiles;
      set({ composerFiles: { ...files, [conversationId]: resolve(update, files[conversationId] ?? []) } });
    },
    setEffort(conversationId, effort) {
      set({ conversations: updateConversation(get().conversations, conversationId, (item) => ({ ...item, effort })) });
    },
    setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
    setRenameText: (renameText) => set({ renameText }),
    setChatNotifications: (chatNotifications) => {
      // While the stored setting can be neither read nor saved, the switch keeps showing what is stored.
      if (get().unreadableDocuments["chat-notifications"] && !savers.has("chat-notifications")) return;
      set({ chatNotifications });
    },
    completeOnboarding: () => set({ onboarding: false }),
    brisalSignedOut: () => set({ signInBackend: null, onboarding: true }),
    startTurn,
  };
}
