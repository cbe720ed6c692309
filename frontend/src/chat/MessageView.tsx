import { CircleAlert } from "lucide-react";
import { memo, useMemo } from "react";
import type { ConversationMessage } from "../client/records";
import { AgentLogo } from "../kit/AgentLogo";
import { CopyButton } from "./CopyButton";
import { LazyMarkdown, TypingDots } from "./LazyMarkdown";
import { MessageAttachment } from "./MessageAttachment";
import { TraceView } from "./TraceView";
import { UNFINISHED_RESPONSE } from "./texts";

export interface MessageViewProps {
  message: ConversationMessage;
  backend: string;
  conversationId: string;
}

function UserMessage({ message }: { message: ConversationMessage }) {
  const attachments = message.attachments ?? [];
  return (
    <div className="message message-user" data-testid="message-user">
      {attachments.length > 0 && (
        <div className="message-attachments">
          {attachments.map((attachment, index) => (
            <MessageAttachment key={`${attachment.path}:${index}`} attachment={attachment} />
          ))}
        </div>
      )}
      {message.text && <div className="message-bubble">{message.text}</div>}
    </div>
  );
}

function AssistantMessage({ message, backend, conversationId }: MessageViewProps) {
  const { text, status, parts = [], scheduleActionId } = message;
  const context = useMemo(() => ({ conversationId, scheduleId: scheduleActionId }), [conversationId, scheduleActionId]);
  const logo = <AgentLogo backend={backend} size={15} frame={20} />;
  if (status === "error") {
    return (
      <div className="message message-assistant message-error" data-testid="message-assistant" data-status={status}>
        {logo}
        <div className="message-body message-error-body">
          <CircleAlert size={15} aria-hidden />
          <span>{text || UNFINISHED_RESPONSE}</span>
        </div>
      </div>
    );
  }
  const streaming = status === "streaming";
  return (
    <div className="message message-assistant" data-testid="message-assistant" data-status={status}>
      {logo}
      <div className="message-body">
        {streaming && <TraceView parts={parts} status={status} />}
        {text ? (
          <LazyMarkdown text={text} messageId={message.id} actionContext={context} streaming={streaming} />
        ) : (
          parts.length === 0 && <TypingDots />
        )}
        {!streaming && text && (
          <div className="message-actions">
            <CopyButton text={text} />
          </div>
        )}
      </div>
    </div>
  );
}

export const MessageView = memo(function MessageView(props: MessageViewProps) {
  return props.message.role === "user" ? <UserMessage message={props.message} /> : <AssistantMessage {...props} />;
});
