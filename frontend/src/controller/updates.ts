// Pure updates of the conversations by a turn. Every update finds its conversation and message by id and
// leaves the list unchanged when either is gone, so a removed conversation is never brought back.
import { NEW_CONVERSATION_TITLE } from "../client/agents";
import { maskActivityDetail } from "../client/maskActivityDetail";
import type {
  ActivityKind,
  ActivityRecord,
  AgentEvent,
  Conversation,
  ConversationMessage,
  StagedAttachment,
} from "../client/records";
import { mergeTracePart } from "./traceMerge";
import { ACTIVITY_LIMIT } from "../bridge/documents";
import { cutUnits } from "../client/text";

export const TITLE_UNITS = 48;
export const EVENT_ERROR_TEXT = "The agent stopped with an error.";
export const COMMAND_ERROR_TEXT = "The agent stopped with an error. Try again.";
export const SIGN_OUT_CANCEL_TEXT = "Queued message cancelled for sign-out. Send it again when you’re ready.";

export function updateConversation(
  list: Conversation[],
  id: string,
  change: (conversation: Conversation) => Conversation,
): Conversation[] {
  const index = list.findIndex((conversation) => conversation.id === id);
  if (index < 0) return list;
  const next = list.slice();
  next[index] = change(list[index]!);
  return next;
}

export function updateMessage(
  list: Conversation[],
  conversationId: string,
  messageId: string,
  change: (message: ConversationMessage) => ConversationMessage,
): Conversation[] {
  return updateConversation(list, conversationId, (conversation) => {
    const index = conversation.messages.findIndex((message) => message.id === messageId);
    if (index < 0) return conversation;
    const messages = conversation.messages.slice();
    messages[index] = change(conversation.messages[index]!);
    return { ...conversation, messages };
  });
}

/** The user text of a turn: the prompt, or for files alone "Attached report.pdf" / "Attached 3 files". */
export function userText(prompt: string, files: readonly StagedAttachment[]): string {
  if (prompt !== "" || files.length === 0) return prompt;
  return files.length === 1 ? `Attached ${files[0]!.name}` : `Attached ${files.length} files`;
}

/** " · 2 attachments" style suffix; empty without files. */
export function countSuffix(count: number, one: string, many: string): string {
  return count > 0 ? ` · ${count} ${count === 1 ? one : many}` : "";
}

export interface TurnStart {
  conversationId: string;
  userMessage: ConversationMessage;
  assistantMessage: ConversationMessage;
  now: number;
}

/** A turn's user message and its answer's streaming placeholder (a scheduled run's carries the run's id, and a
 * schedule's conversation the schedule's). */
export function turnMessages(turn: {
  userId: string;
  messageId: string;
  turnId: string;
  prompt: string;
  files: StagedAttachment[];
  automationId?: string | null;
  scheduleActionId?: string;
}): Pick<TurnStart, "userMessage" | "assistantMessage"> {
  return {
    userMessage: {
      id: turn.userId,
      role: "user",
      text: userText(turn.prompt, turn.files),
      status: "complete",
      attachments: turn.files,
    },
    assistantMessage: {
      id: turn.messageId,
      turnId: turn.turnId,
      ...(turn.automationId ? { scheduleRunId: turn.turnId } : {}),
      ...(turn.scheduleActionId ? { scheduleActionId: turn.scheduleActionId } : {}),
      role: "assistant",
      text: "",
      status: "streaming",
    },
  };
}

/** Appends the user message and the streaming placeholder; a first message names an untitled conversation. */
export function beginTurn(list: Conversation[], start: TurnStart): Conversation[] {
  return updateConversation(list, start.conversationId, (conversation) => ({
    ...conversation,
    title:
      conversation.messages.length === 0 && conversation.title === NEW_CONVERSATION_TITLE
        ? cutUnits(start.userMessage.text, TITLE_UNITS)
        : conversation.title,
    messages: [...conversation.messages, start.userMessage, start.assistantMessage],
    updatedAt: start.now,
    unread: false,
  }));
}

/**
 * Takes out the question and answer of turn `turnId`, which the page wrote as it began the turn: the answer is the
 * assistant message of that turn, the question the user message just before it.
 */
export function withdrawTurn(list: Conversation[], conversationId: string, turnId: string): Conversation[] {
  return updateConversation(list, conversationId, (conversation) => {
    const index = conversation.messages.findIndex(
      (message) => message.role === "assistant" && message.turnId === turnId,
    );
    if (index < 0) return conversation;
    const first = conversation.messages[index - 1]?.role === "user" ? index - 1 : index;
    return { ...conversation, messages: conversation.messages.filter((_, at) => at < first || at > index) };
  });
}

export interface EventContext {
  conversationId: string;
  messageId: string;
  onScreen: boolean;
  errorSeen: boolean;
  now: number;
}

/** The conversations after one agent event of a turn. */
export function applyAgentEvent(list: Conversation[], event: AgentEvent, context: EventContext): Conversation[] {
  const { conversationId, messageId } = context;
  switch (event.kind) {
    case "session":
      if (!event.sessionId) return list;
      return updateConversation(list, conversationId, (conversation) => ({
        ...conversation,
        sessionId: event.sessionId,
      }));
    case "text":
      if (event.text === undefined || event.text === null) return list;
      return updateMessage(list, conversationId, messageId, (message) => ({
        ...message,
        text: message.text + event.text,
      }));
    case "thinking":
    case "tool":
      if (!event.text) return list;
      return updateMessage(list, conversationId, messageId, (message) => mergeTracePart(message, event));
    case "error":
      return updateMessage(list, conversationId, messageId, (message) => ({
        ...message,
        text: event.text ? event.text : EVENT_ERROR_TEXT,
        status: "error",
      }));
    case "end": {
      const ended = updateMessage(list, conversationId, messageId, (message) => ({
        ...message,
        status: context.errorSeen ? "error" : "complete",
      }));
      return updateConversation(ended, conversationId, (conversation) => ({
        ...conversation,
        updatedAt: context.now,
        unread: !context.onScreen,
      }));
    }
    default:
      return list;
  }
}

/** The text a failed turn command shows: a non-blank text rejection, else a non-blank message, else the default. */
export function turnFailureText(error: unknown): string {
  if (typeof error === "string") {
    if (error.trim() !== "") return error;
  } else if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  return COMMAND_ERROR_TEXT;
}

export function failTurn(list: Conversation[], context: EventContext, text: string): Conversation[] {
  const failed = updateMessage(list, context.conversationId, context.messageId, (message) => ({
    ...message,
    text,
    status: "error",
  }));
  return updateConversation(failed, context.conversationId, (conversation) => ({
    ...conversation,
    unread: !context.onScreen,
  }));
}

export function newActivityRecord(
  id: string,
  kind: ActivityKind,
  title: string,
  detail: string,
  now: number,
): ActivityRecord {
  return { id, kind, title, detail: maskActivityDetail(detail), createdAt: now };
}

export function addActivity(list: ActivityRecord[], record: ActivityRecord): ActivityRecord[] {
  return [record, ...list].slice(0, ACTIVITY_LIMIT);
}

/** Moves a queued message one step among the messages of its own conversation. */
export function moveQueued<T extends { id: string; conversationId: string }>(
  queue: T[],
  id: string,
  step: -1 | 1,
): T[] {
  const index = queue.findIndex((message) => message.id === id);
  if (index < 0) return queue;
  const conversationId = queue[index]!.conversationId;
  let other = index + step;
  while (other >= 0 && other < queue.length && queue[other]!.conversationId !== conversationId) other += step;
  if (other < 0 || other >= queue.length) return queue;
  const next = queue.slice();
  next[index] = queue[other]!;
  next[other] = queue[index]!;
  return next;
}
