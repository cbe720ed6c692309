// The operations of the conversation list, navigation and automations plug into the controller through
// these factories: each receives the controller's context and returns its operations.
import type { ControllerApi } from "./api";
import type { AppStore } from "./state";
import type {
  ActionContext,
  ActionResult,
  ActivityKind,
  AgentId,
  Automation,
  NativeSessionSummary,
  ScheduleDraft,
  ScheduleOperation,
  StagedAttachment,
} from "../client/records";

export interface ControllerContext {
  store: AppStore;
  api: ControllerApi;
  now(): number;
  newId(): string;
  /** Whether the page runs inside the application. */
  inApp: boolean;
  recordActivity(kind: ActivityKind, title: string, detail: string): void;
  /**
   * Writes the document at once through its saver and waits for the write; a document whose start-up load
   * failed (or has not finished) is not written.
   */
  saveDocumentNow(key: "conversations"): Promise<void>;
  /**
   * Starts a turn of the conversation at once (the running-map entry is set before this returns) and settles
   * when the turn has ended; null when no turn started (signing out, or the conversation is gone).
   */
  startTurn(
    conversationId: string,
    prompt: string,
    files: StagedAttachment[],
    automationId?: string,
  ): Promise<void> | null;
  /** The turns whose events the page applies now (their messages take no other writer). */
  applyingTurns(): ReadonlySet<string>;
  /** A forced runtime probe. */
  refreshRuntimes(): Promise<unknown>;
  /** The automation operations (for the conversation list, which reloads after removing a schedule). */
  automations(): AutomationActions;
}

export interface NavigationActions {
  createConversation(backend?: AgentId): void;
  openConversation(id: string): void;
  beginRename(id: string, focus: HTMLElement | null): void;
  saveRename(): void;
  cancelRename(): void;
  askRemoveConversation(id: string, focus: HTMLElement | null): void;
  confirmRemoveConversation(): Promise<void>;
  closeRemoveConversation(): void;
  openNativeSession(summary: NativeSessionSummary): Promise<void>;
  startWithPrompt(prompt: string, title: string, detail: string, conversationTitle?: string): void;
  navigate(step: -1 | 1): void;
  /** Installs keyboard shortcuts and menu-event listeners; returns their removal. */
  install?(): () => void;
}

export interface AutomationActions {
  loadAutomations(): Promise<Automation[]>;
  openSchedule(draft?: ScheduleDraft, automation?: Automation): boolean;
  saveSchedule(draft: ScheduleDraft, enabled?: boolean): Promise<void>;
  removeSchedule(id: string): Promise<void>;
  manageSchedule(operation: ScheduleOperation, context: ActionContext, origin?: "chat" | "list"): Promise<ActionResult>;
  closeSchedule(): void;
  /** Listens to automation events and starts due runs; returns its removal. */
  install?(): () => void;
}

export type NavigationFactory = (context: ControllerContext) => NavigationActions;
export type AutomationFactory = (context: ControllerContext) => AutomationActions;
