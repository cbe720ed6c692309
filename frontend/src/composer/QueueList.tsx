import { ArrowDown, ArrowUp, X } from "lucide-react";
import { memo } from "react";
import type { QueuedMessage } from "../client/records";
import { ATTACHED_FILE, ATTACHED_FILES, QUEUED_MESSAGES_SUFFIX } from "./texts";

export interface QueueListProps {
  queued: QueuedMessage[];
  removeQueued: (id: string) => void;
  moveQueued: (id: string, delta: -1 | 1) => void;
}

const queuedText = (message: QueuedMessage) => {
  if (message.prompt) return message.prompt;
  const count = message.attachments.length;
  return `${count}${count === 1 ? ATTACHED_FILE : ATTACHED_FILES}`;
};

export const QueueList = memo(function QueueList({ queued, removeQueued, moveQueued }: QueueListProps) {
  if (queued.length === 0) return null;
  return (
    <section className="queue" aria-label={`${queued.length}${QUEUED_MESSAGES_SUFFIX}`} data-testid="queue">
      <ol className="queue-list">
        {queued.map((message, index) => {
          const position = index + 1;
          return (
            <li key={message.id} className="queue-item">
              <span className="queue-position">{position}</span>
              <span className="queue-text">{queuedText(message)}</span>
              <span className="queue-actions">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Move queued message ${position} up`}
                  title={`Move queued message ${position} up`}
                  disabled={index === 0}
                  onClick={() => moveQueued(message.id, -1)}
                >
                  <ArrowUp size={13} aria-hidden />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Move queued message ${position} down`}
                  title={`Move queued message ${position} down`}
                  disabled={index === queued.length - 1}
                  onClick={() => moveQueued(message.id, 1)}
                >
                  <ArrowDown size={13} aria-hidden />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Remove queued message ${position}`}
                  title={`Remove queued message ${position}`}
                  onClick={() => removeQueued(message.id)}
                >
                  <X size={13} aria-hidden />
                </button>
              </span>
            </li>
          );
        })}
      </ol>
    </section>
  );
});
