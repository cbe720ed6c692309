import type { Dispatch, SetStateAction } from "react";
import type {
  AttachmentUpload,
  Automation,
  Conversation,
  Effort,
  QueuedMessage,
  RuntimeStatus,
  AgentId,
} from "../client/records";

export type SendMode = "queue" | "interrupt";

export interface ChatViewProps {
  conversation: Conversation;
  schedule: Automation | null;
  openSchedule: () => void;
  setEffort: (effort: Effort) => void;
  draft: string;
  setDraft: Dispatch<SetStateAction<string>>;
  attachments: AttachmentUpload[];
  setAttachments: Dispatch<SetStateAction<AttachmentUpload[]>>;
  onSend: (prompt: string, attachments?: AttachmentUpload[], mode?: SendMode) => Promise<boolean>;
  isRunning: boolean;
  stop: () => void;
  runtimes: RuntimeStatus[];
  onSignIn: (backend: AgentId) => void;
  queued: QueuedMessage[];
  removeQueued: (id: string) => void;
  moveQueued: (id: string, delta: -1 | 1) => void;
}

export function ChatView(props: ChatViewProps) {
  return (
    <section className="chat-view" data-testid="chat-view">
      <h1>{props.conversation.title}</h1>
    </section>
  );
}
