import { Clock } from "lucide-react";
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type RefObject,
} from "react";
import type { AgentId, Automation, ConversationMessage } from "../client/records";
import { Composer, type ComposerHandle, type ComposerInput, type SendMode } from "../composer/Composer";
import { DropOverlay } from "../composer/DropOverlay";
import { isAgentReady } from "../client/runtimes";
import { ListAnchored } from "../kit/listAnchor";
import { LegalDisclosure } from "../kit/LegalDisclosure";
import { startWindowDrag } from "../kit/windowDrag";
import { preloadMarkdown } from "./LazyMarkdown";
import { MessageView } from "./MessageView";
import { EDIT_SCHEDULE, SCHEDULE_MESSAGE, SCHEDULE_PAUSED, SCHEDULED } from "./texts";
import { useOpening } from "./useOpening";
import { useScrollToEnd } from "./useScrollToEnd";
import { useViewAnchor } from "./useViewAnchor";
import { Welcome } from "./Welcome";
import "./chat.css";

export type { SendMode };

export interface ChatViewProps extends ComposerInput {
  schedule: Automation | null | undefined;
  openSchedule: () => void;
}

/** The messages from `start` on: a long conversation draws its end first and the earlier ones meanwhile. */
const MessageList = memo(function MessageList({
  messages,
  start,
  backend,
  conversationId,
  listRef,
}: {
  messages: ConversationMessage[];
  start: number;
  backend: AgentId;
  conversationId: string;
  listRef: RefObject<HTMLDivElement | null>;
}) {
  const drawn = useMemo(() => (start > 0 ? messages.slice(start) : messages), [messages, start]);
  return (
    <div className="messages" data-testid="messages" data-opening={start > 0 || undefined} ref={listRef}>
      <ListAnchored.Provider value={true}>
        {drawn.map((message) => (
          <MessageView key={message.id} message={message} backend={backend} conversationId={conversationId} />
        ))}
      </ListAnchored.Provider>
    </div>
  );
});

function ChatHeader({
  title,
  schedule,
  openSchedule,
}: Pick<ChatViewProps, "schedule" | "openSchedule"> & { title: string }) {
  const tooltip = !schedule ? SCHEDULE_MESSAGE : schedule.enabled ? SCHEDULED : SCHEDULE_PAUSED;
  return (
    <header className="chat-header" onMouseDown={startWindowDrag}>
      <h1 className="chat-title">{title}</h1>
      <button
        type="button"
        className="icon-button chat-schedule"
        data-scheduled={schedule ? (schedule.enabled ? "on" : "paused") : undefined}
        aria-label={schedule ? EDIT_SCHEDULE : SCHEDULE_MESSAGE}
        title={tooltip}
        onClick={openSchedule}
      >
        <Clock size={16} aria-hidden />
      </button>
    </header>
  );
}

/** One conversation: its header, welcome or messages, and the composer dock. */
export function ChatView(props: ChatViewProps) {
  const { conversation, onSend, runtimes } = props;
  const { messages, id, backend } = conversation;
  const { scrollRef, contentRef, endRef, keepsEnd } = useScrollToEnd(messages);
  const listRef = useRef<HTMLDivElement>(null);
  const start = useOpening(messages, listRef);
  const keepView = useViewAnchor(scrollRef, listRef, keepsEnd);
  // Messages added above are made up for in the same task, before the engine lays out the frame.
  useLayoutEffect(keepView, [start, keepView]);
  const composer = useRef<ComposerHandle>(null);
  const [dragDepth, setDragDepth] = useState(0);

  const pick = useCallback((prompt: string) => void onSend(prompt, [], "queue").catch(() => {}), [onSend]);
  // A running turn's answer is on its way.
  useEffect(() => {
    if (props.isRunning) preloadMarkdown();
  }, [props.isRunning]);

  const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
  const dragEnter = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    setDragDepth((depth) => depth + 1);
  };
  const dragOver = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  const dragLeave = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    setDragDepth((depth) => Math.max(0, depth - 1));
  };
  const drop = (event: DragEvent) => {
    event.preventDefault();
    setDragDepth(0);
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length > 0) composer.current?.addFiles(files);
  };

  return (
    <section
      className="chat-view"
      data-testid="chat-view"
      onDragEnter={dragEnter}
      onDragOver={dragOver}
      onDragLeave={dragLeave}
      onDrop={drop}
    >
      <ChatHeader title={conversation.title} schedule={props.schedule} openSchedule={props.openSchedule} />
      <div className="chat-scroll" ref={scrollRef} data-testid="chat-scroll">
        <div ref={contentRef}>
          {messages.length === 0 ? (
            <Welcome conversationId={id} disabled={!isAgentReady(runtimes, backend)} onPick={pick} />
          ) : (
            <MessageList messages={messages} start={start} backend={backend} conversationId={id} listRef={listRef} />
          )}
        </div>
        <div className="chat-end" ref={endRef} />
      </div>
      <div className="chat-dock">
        <Composer ref={composer} {...props} />
        <LegalDisclosure surface="chat" />
      </div>
      {dragDepth > 0 && <DropOverlay />}
    </section>
  );
}
