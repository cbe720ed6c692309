// Records shared by the page and the backend. Times are milliseconds since the epoch unless noted; optional
// fields are absent when they have no value.

export type AgentId = "claude" | "codex";
export type Effort = "low" | "medium" | "high";
export type MessageStatus = "complete" | "streaming" | "error";

export interface StagedAttachment {
  name: string;
  mediaType: string;
  path: string;
  size: number;
}

export interface AttachmentUpload {
  name: string;
  mediaType: string;
  dataUrl: string;
}

export interface TracePart {
  id: string;
  kind: "thinking" | "tool";
  text: string;
}

export interface ConversationMessage {
  id: string;
  role: "user" | "assistant";
  text: string;
  status: MessageStatus;
  attachments?: StagedAttachment[];
  parts?: TracePart[];
  scheduleRunId?: string;
  scheduleActionId?: string;
  /** The turn that answers in this assistant message. */
  turnId?: string;
}

export interface Conversation {
  id: string;
  title: string;
  backend: AgentId;
  messages: ConversationMessage[];
  updatedAt: number;
  effort?: Effort;
  sessionId?: string;
  automationId?: string;
  unread?: boolean;
}

/** A message waiting behind a running turn of its conversation; its turn, once started, takes its id. */
export interface QueuedMessage {
  id: string;
  conversationId: string;
  prompt: string;
  attachments: StagedAttachment[];
}

export type ActivityKind = "agent" | "brisal" | "automation" | "error" | "tool";

export interface ActivityRecord {
  id: string;
  kind: ActivityKind;
  title: string;
  detail: string;
  createdAt: number;
}

export interface LegalConsent {
  version: string;
  /** ISO 8601 with milliseconds and "Z". */
  acceptedAt: string;
  acknowledgements: Record<string, true>;
}

export interface NavigationEntry {
  view: string;
  activeId: string;
}

export type ScheduleInterval = 15 | 60 | 360 | 1440;

export type ScheduleChoice =
  { kind: "once"; runAt: string } | { kind: "recurring" | "monitoring"; intervalMinutes: ScheduleInterval };

export interface ScheduleDraft {
  prompt: string;
  schedule: ScheduleChoice;
  notify?: boolean;
  name?: string;
}

export interface ActionContext {
  conversationId: string;
  scheduleId?: string;
}

export type OpenTarget = "brisal" | "claude" | "codex" | "updates" | "automations";
export type ZoomDirection = "in" | "out" | "reset";
export type PreferenceSetting = "launch-at-login" | "conversation-notifications";
export type ScheduleOperation = "edit" | "pause" | "resume" | "remove";

export type ActionRequest =
  | { kind: "open"; target: OpenTarget }
  | { kind: "zoom"; direction: ZoomDirection }
  | { kind: "preference"; setting: PreferenceSetting; enabled: boolean }
  | { kind: "open-signing" }
  | { kind: "schedule-control"; operation: ScheduleOperation }
  | {
      kind: "automation-draft";
      draft: { name: string; prompt: string; schedule: ScheduleChoice; notify: boolean };
    };

export interface ActionResult {
  label: string;
  error?: boolean;
}

export type UpdateProgress =
  | { state: "idle"; checked: boolean }
  | { state: "checking" }
  | { state: "available"; version: string }
  | { state: "downloading"; downloaded: number; total: number | null }
  | { state: "ready" }
  /** `reason`: the backend's error text, when it gave one. */
  | { state: "error"; stage: "check" | "install" | "restart"; reason?: string };

// Records read from the backend.

export interface RuntimeStatus {
  id: "brisal" | AgentId;
  label: string;
  installed: boolean;
  authenticated: boolean;
  version: string | null;
  canSign?: boolean;
}

export type AgentEventKind = "session" | "text" | "thinking" | "tool" | "error" | "end";

export interface AgentEvent {
  turnId: string;
  kind: AgentEventKind;
  text?: string;
  sessionId?: string;
  partId?: string;
}

export interface StartAgentTurnInput {
  turnId: string;
  conversationId: string;
  automationId: string | null;
  backend: AgentId;
  prompt: string;
  sessionId: string | null;
  model: string | null;
  effort: Effort | null;
  attachments: StagedAttachment[];
}

/** A turn the application runs for the page, as a page loaded again takes it up. */
export interface RunningTurn {
  turnId: string;
  conversationId: string;
  backend: AgentId;
  automationId: string | null;
  prompt: string;
  attachments: StagedAttachment[];
  /** False once the turn has ended (its events and result are still delivered). */
  running: boolean;
  /** Its conversation was in the stored conversations since the turn began: missing now, it was removed. */
  stored?: boolean;
}

export type SigninBackend = AgentId | "brisal";

export interface SigninEvent {
  backend: SigninBackend;
  kind: "starting" | "browser-open" | "done" | "error";
  message?: string;
}

export interface AutomationEvent {
  id: string;
  status: "due" | "running" | "done";
}

export interface BrisalPlugin {
  id: string;
  name?: string | null;
  description?: string | null;
  enabled: boolean;
}

export interface PluginPage {
  plugins: BrisalPlugin[];
  has_more: boolean;
  next_cursor?: string | null;
}

export type CredentialType = "wallet" | "secret" | "card";

export interface WalletMetadata {
  address: string | null;
  chains: string[];
}

export interface CardMetadata {
  brand: string | null;
  last4: string | null;
}

export interface SecretMetadata {
  encrypted: true;
}

export type CredentialMetadata = WalletMetadata | CardMetadata | SecretMetadata;

export interface GrantedCredential {
  credential: {
    id: string;
    name: string;
    credential_type: CredentialType;
    provider: string;
    metadata: CredentialMetadata;
  };
  grant: { credential_id: string; approval_mode: "always_approve" | "autonomous" | "iframe" };
}

export interface UngrantedCredential {
  credential_id: string;
  name: string;
  kind: string;
  metadata: CredentialMetadata;
}

export interface CredentialLists {
  credentials: GrantedCredential[];
  ungranted: UngrantedCredential[];
}

export interface AccountChangeInput {
  note: string;
  add?: string[];
  create?: { kind: string }[];
}

export interface SkillInfo {
  name: string;
  description: string;
  path: string;
  content: string;
  source: "core" | "user";
}

export interface SaveSkillInput {
  name: string;
  description: string;
  instructions: string;
}

export interface NativeSessionSummary {
  id: string;
  title: string;
  backend: AgentId;
  updatedAt: number;
  messageCount: number;
}

export interface NativeSessionSearchResult extends NativeSessionSummary {
  snippet: string;
  role: string;
}

export interface NativeMessage {
  role: "user" | "assistant";
  text: string;
  /** Left out by the backend when empty. */
  parts?: TracePart[];
}

export interface AutomationRunRecord {
  turnId?: string | null;
  /** RFC 3339. */
  at: string;
  status: "success" | "attention" | "error";
  output?: string | null;
}

/** Times here are RFC 3339 texts from the backend. */
export interface Automation {
  id: string;
  conversationId?: string | null;
  brisalClientId?: string | null;
  name: string;
  prompt: string;
  cron: string;
  backend: AgentId;
  model?: string | null;
  effort?: Effort | null;
  enabled: boolean;
  notify: boolean;
  createdAt: string;
  sessionId?: string | null;
  lastRun?: string | null;
  lastStatus?: "running" | "success" | "attention" | "error" | null;
  lastOutput?: string | null;
  recentRuns: AutomationRunRecord[];
  nextRun: string | null;
}

export interface SaveAutomationInput {
  /** "" saves a new automation. */
  id: string;
  conversationId: string | null;
  name: string;
  prompt: string;
  backend: AgentId;
  /** Left out for ChatGPT. */
  model?: string;
  effort: Effort | null;
  cron: string;
  enabled: boolean;
  notify: boolean;
  /** "" for a new automation. */
  createdAt: string;
}
