// The backend operations the controller uses, gathered so that tests can replace them.
import * as commands from "../bridge/commands";
import * as framework from "../bridge/framework";
import { loadDocument, saveDocument, type DocumentKey } from "../bridge/documents";
import type {
  AgentEvent,
  AttachmentUpload,
  Automation,
  NativeMessage,
  NativeSessionSummary,
  QueuedMessage,
  RuntimeStatus,
  SaveAutomationInput,
  SigninBackend,
  SigninEvent,
  StagedAttachment,
  StartAgentTurnInput,
} from "../client/records";

export interface ControllerApi {
  loadDocument<T>(key: DocumentKey, fallback: T): Promise<T>;
  saveDocument(key: DocumentKey, value: unknown): Promise<void>;
  probeRuntimes(): Promise<RuntimeStatus[]>;
  listNativeSessions(): Promise<NativeSessionSummary[]>;
  loadNativeSession(backend: NativeSessionSummary["backend"], id: string): Promise<NativeMessage[]>;
  startAgentTurn(input: StartAgentTurnInput, onEvent: (event: AgentEvent) => void): Promise<void>;
  stopAgentTurn(turnId: string): Promise<void>;
  resumeAgentTurns(): Promise<commands.TakenUp>;
  keepQueuedMessages(messages: QueuedMessage[]): Promise<void>;
  stageChatAttachments(batchId: string, uploads: AttachmentUpload[]): Promise<StagedAttachment[]>;
  deleteChatAttachments(paths: string[]): Promise<void>;
  readChatAttachment(path: string, mediaType: string): Promise<string>;
  logoutBrisal(): Promise<void>;
  signInAgent(backend: SigninBackend, onEvent: (event: SigninEvent) => void): Promise<void>;
  cancelAgentSignIn(backend: SigninBackend): Promise<void>;
  listAutomations(): Promise<Automation[]>;
  saveAutomation(input: SaveAutomationInput): Promise<Automation>;
  deleteAutomation(id: string): Promise<void>;
  notify(title: string, body: string): Promise<void>;
  isNotificationPermissionGranted(): Promise<boolean>;
  requestNotificationPermission(): Promise<string>;
  /** Runs `write` before the application quits, which waits for it; resolves to the removal. */
  onQuit?(write: () => Promise<unknown>): Promise<() => void>;
}

export const bridgeApi: ControllerApi = {
  loadDocument,
  saveDocument,
  probeRuntimes: commands.probeRuntimes,
  listNativeSessions: commands.listNativeSessions,
  loadNativeSession: commands.loadNativeSession,
  startAgentTurn: commands.startAgentTurn,
  stopAgentTurn: commands.stopAgentTurn,
  resumeAgentTurns: commands.resumeAgentTurns,
  keepQueuedMessages: commands.keepQueuedMessages,
  stageChatAttachments: commands.stageChatAttachments,
  deleteChatAttachments: commands.deleteChatAttachments,
  readChatAttachment: commands.readChatAttachment,
  logoutBrisal: commands.logoutBrisal,
  signInAgent: commands.signInAgent,
  cancelAgentSignIn: commands.cancelAgentSignIn,
  listAutomations: commands.listAutomations,
  saveAutomation: commands.saveAutomation,
  deleteAutomation: commands.deleteAutomation,
  notify: framework.sendNotification,
  isNotificationPermissionGranted: framework.isNotificationPermissionGranted,
  requestNotificationPermission: framework.requestNotificationPermission,
  onQuit: commands.onQuit,
};
