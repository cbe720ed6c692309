// One thin operation per backend command. Each settles with the command's result or rejects with its error
// text unchanged; none retries, caches or times out.
import { invoke, invokeJson, listen } from "./transport";
import type {
  AccountChangeInput,
  AgentEvent,
  AgentId,
  AttachmentUpload,
  Automation,
  CredentialLists,
  NativeMessage,
  NativeSessionSearchResult,
  NativeSessionSummary,
  PluginPage,
  QueuedMessage,
  RunningTurn,
  RuntimeStatus,
  SaveAutomationInput,
  SaveSkillInput,
  SigninBackend,
  SigninEvent,
  SkillInfo,
  StagedAttachment,
  StartAgentTurnInput,
} from "../client/records";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Subscribes to `event` before invoking `cmd`, so that no event of the call is lost, and ends the
 * subscription once the call has settled, whichever way.
 */
async function invokeWithEvents<E>(
  event: string,
  accepts: (payload: Record<string, unknown>) => boolean,
  onEvent: (payload: E) => void,
  cmd: string,
  args: Record<string, unknown>,
): Promise<void> {
  const unlisten = await listen(event, (payload) => {
    if (isObject(payload) && accepts(payload)) onEvent(payload as E);
  });
  try {
    await invoke(cmd, args);
  } finally {
    unlisten();
  }
}

export const probeRuntimes = () => invoke<RuntimeStatus[]>("probe_runtimes");

export const getLaunchAtLogin = () => invoke<boolean>("get_launch_at_login");

export const setLaunchAtLogin = (enabled: boolean) => invoke<void>("set_launch_at_login", { enabled });

const stagedRecord = ({ name, mediaType, path, size }: StagedAttachment): StagedAttachment => ({
  name,
  mediaType,
  path,
  size,
});

/** The turn's input with exactly the keys the backend accepts. */
export function turnInputRecord(input: StartAgentTurnInput): StartAgentTurnInput {
  return {
    turnId: input.turnId,
    conversationId: input.conversationId,
    automationId: input.automationId ?? null,
    backend: input.backend,
    prompt: input.prompt,
    sessionId: input.sessionId ?? null,
    model: input.model ?? null,
    effort: input.effort ?? null,
    attachments: (input.attachments ?? []).map(stagedRecord),
  };
}

/** Runs one turn; its events reach `onEvent` in arrival order while the command runs. */
export function startAgentTurn(input: StartAgentTurnInput, onEvent: (event: AgentEvent) => void): Promise<void> {
  return invokeWithEvents<AgentEvent>(
    "agent-event",
    (payload) => payload.turnId === input.turnId,
    onEvent,
    "start_agent_turn",
    { input: turnInputRecord(input) },
  );
}

export const stopAgentTurn = (turnId: string) => invoke<void>("stop_agent_turn", { turnId });

/** A turn taken up by a page loaded again. */
export interface ResumedTurn extends RunningTurn {
  /**
   * Its events so far, then the rest as they come, reach `onEvent`; settles as the turn's start would have: with
   * nothing, or rejected with its error text. Called at most once.
   */
  follow(onEvent: (event: AgentEvent) => void): Promise<void>;
}

/** Ends the events of one taken-up turn: nothing, or its error text. */
type Settled = { error: string | null };

class Follower {
  private events: AgentEvent[] = [];
  private onEvent: ((event: AgentEvent) => void) | null = null;
  private settled: Settled | null = null;
  private settle: ((settled: Settled) => void) | null = null;

  event(event: AgentEvent): void {
    if (this.settled) return;
    if (this.onEvent) this.onEvent(event);
    else this.events.push(event);
  }

  end(settled: Settled): void {
    if (this.settled) return;
    this.settled = settled;
    this.settle?.(settled);
  }

  get done(): boolean {
    return this.settled !== null;
  }

  follow(onEvent: (event: AgentEvent) => void): Promise<void> {
    for (const event of this.events.splice(0)) onEvent(event);
    this.onEvent = onEvent;
    return new Promise<Settled>((resolve) => {
      if (this.settled) resolve(this.settled);
      else this.settle = resolve;
    }).then(({ error }) => {
      if (error !== null) throw error;
    });
  }
}

/** What a page loaded again takes up from the pages before it: their turns, in the order they began, and their queue;
 * and the messages the last quit left queued (`unsent`), which go back to their drafts. */
export interface TakenUp {
  turns: ResumedTurn[];
  queued: QueuedMessage[];
  unsent?: QueuedMessage[];
}

/**
 * Takes up the turns the application runs for the page: each turn's events from its "resumed" marker on (those
 * before it are the events so far, which the marker's turn repeats) are kept for `follow`, up to its "settled"
 * event. The subscription ends once every turn has settled.
 */
export async function resumeAgentTurns(): Promise<TakenUp> {
  const followers = new Map<string, Follower>();
  let listed = false;
  let unlisten: (() => void) | null = null;
  const endWhenSettled = () => {
    if (listed && [...followers.values()].every((follower) => follower.done)) unlisten?.();
  };
  unlisten = await listen("agent-event", (payload) => {
    if (!isObject(payload) || typeof payload.turnId !== "string") return;
    if (payload.kind === "resumed") {
      followers.set(payload.turnId, new Follower());
      return;
    }
    const follower = followers.get(payload.turnId);
    if (!follower) return;
    if (payload.kind !== "settled") return follower.event(payload as unknown as AgentEvent);
    follower.end({ error: typeof payload.text === "string" ? payload.text : null });
    endWhenSettled();
  });
  let taken: { turns: RunningTurn[]; queued: QueuedMessage[]; unsent?: QueuedMessage[] };
  try {
    taken = await invoke<{ turns: RunningTurn[]; queued: QueuedMessage[]; unsent?: QueuedMessage[] }>(
      "resume_agent_turns",
    );
  } catch (error) {
    unlisten();
    throw error;
  }
  listed = true;
  endWhenSettled();
  const turns = taken.turns.map((turn): ResumedTurn => {
    const follower = followers.get(turn.turnId) ?? new Follower();
    if (!followers.has(turn.turnId)) follower.end({ error: null });
    return { ...turn, follow: (onEvent) => follower.follow(onEvent) };
  });
  return { turns, queued: taken.queued, unsent: taken.unsent ?? [] };
}

/** Hands the application the page's queue as it stands, for a page loaded again after this one. */
export const keepQueuedMessages = (messages: QueuedMessage[]) =>
  invoke<void>("keep_queued_messages", {
    messages: messages.map(({ id, conversationId, prompt, attachments }) => ({
      id,
      conversationId,
      prompt,
      attachments: attachments.map(stagedRecord),
    })),
  });

/** The event the application raises before it quits; it waits (a bounded time) for what its handlers return. */
export const QUIT_EVENT = "quit-requested";

/** Runs `write` when the application quits, which waits until it settles; resolves to the removal. */
export const onQuit = (write: () => Promise<unknown>) => listen(QUIT_EVENT, () => write());

/** Signs `backend` in; progress for that backend reaches `onEvent` while the command runs. */
export function signInAgent(backend: SigninBackend, onEvent: (event: SigninEvent) => void): Promise<void> {
  return invokeWithEvents<SigninEvent>(
    "signin-event",
    (payload) => payload.backend === backend,
    onEvent,
    "signin_agent",
    { backend },
  );
}

export const signOutAgent = (backend: AgentId) => invoke<void>("signout_agent", { backend });

export const cancelAgentSignIn = (backend: SigninBackend) => invoke<void>("cancel_agent_signin", { backend });

export const openExternalUrl = (url: string) => invoke<void>("open_external_url", { url });

export const logoutBrisal = () => invoke<void>("logout_brisal");

export const listBrisalPlugins = (cursor: string | null) => invoke<PluginPage>("list_brisal_plugins", { cursor });

export const listBrisalCommands = () => invoke<string[]>("list_brisal_commands");

export const saveBrisalSigningKey = (key: string) => invoke<void>("save_brisal_signing_key", { key });

export const openBrisalSigningSetup = () => invoke<string>("open_brisal_signing_setup");

export const openBrisalPlugins = () => invoke<string>("open_brisal_plugins");

/** The portfolio's total in US dollars: a finite number, or a text that reads as one; anything else is null. */
export async function getBrisalPortfolio(address: string): Promise<number | null> {
  const result = await invoke<unknown>("get_brisal_portfolio", { input: { address } });
  const total = isObject(result) ? result.total_usd : undefined;
  if (typeof total === "number") return Number.isFinite(total) ? total : null;
  if (typeof total === "string" && total.trim() !== "") {
    const value = Number(total);
    return Number.isFinite(value) ? value : null;
  }
  return null;
}

export const listBrisalCredentials = () => invoke<CredentialLists>("list_brisal_credentials");

export async function requestBrisalAccountChange(input: AccountChangeInput): Promise<string> {
  const result = await invoke<{ manage_url: string }>("request_brisal_account_change", { input });
  return result.manage_url;
}

export const listSkills = () => invoke<SkillInfo[]>("list_skills");

export const saveUserSkill = (input: SaveSkillInput) => invoke<SkillInfo>("save_user_skill", { input });

export const deleteUserSkill = (name: string) => invoke<void>("delete_user_skill", { name });

export const listNativeSessions = () => invoke<NativeSessionSummary[]>("list_native_sessions");

export const searchNativeSessions = (query: string) =>
  invoke<NativeSessionSearchResult[]>("search_native_sessions", { query });

export const loadNativeSession = (backend: AgentId, id: string) =>
  invoke<NativeMessage[]>("load_native_session", { backend, id });

export const stageChatAttachments = (batchId: string, uploads: AttachmentUpload[]) =>
  invoke<StagedAttachment[]>("stage_chat_attachments", {
    turnId: batchId,
    attachments: uploads.map(({ name, mediaType, dataUrl }) => ({ name, mediaType, dataUrl })),
  });

export const readChatAttachment = (path: string, mediaType: string) =>
  invoke<string>("read_chat_attachment", { path, mediaType });

export async function deleteChatAttachments(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  await invoke<void>("delete_chat_attachments", { paths });
}

export const listAutomations = () => invoke<Automation[]>("list_automations");

export const saveAutomation = (automation: SaveAutomationInput) =>
  invoke<Automation>("save_automation", { automation });

export const deleteAutomation = (id: string) => invoke<void>("delete_automation", { id });

// The two document commands are wrapped by bridge/documents.ts (chained writes, fallbacks).
export const loadLocalState = (key: string) => invoke<unknown>("load_local_state", { key });

export const saveLocalState = (key: string, value: unknown) => invoke<void>("save_local_state", { key, value });

/** As `saveLocalState`, with the value given as its JSON text; with a revision the application keeps the list it
 * writes under it. */
export const saveLocalStateJson = (key: string, valueJson: string, revision?: string) =>
  invokeJson<void>(
    "save_local_state",
    `{"key":${JSON.stringify(key)},"value":${valueJson}${revision === undefined ? "" : `,"revision":${JSON.stringify(revision)}`}}`,
  );
