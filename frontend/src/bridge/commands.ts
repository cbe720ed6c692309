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

/** As `saveLocalState`, with the value given as its JSON text. */
export const saveLocalStateJson = (key: string, valueJson: string) =>
  invokeJson<void>("save_local_state", `{"key":${JSON.stringify(key)},"value":${valueJson}}`);
