// The page's documents: stored whole by the backend as opaque JSON, one write at a time per document.
import { loadLocalState, saveLocalState } from "./commands";
import { hasBridge } from "./transport";
import { newConversation } from "../client/agents";
import type { ActivityRecord, Conversation, ConversationMessage } from "../client/records";

export type DocumentKey =
  "conversations" | "activity" | "chat-notifications" | "chat-drafts" | "hidden-sessions" | "legal-consent";

export const ACTIVITY_LIMIT = 500;
export const HIDDEN_SESSIONS_LIMIT = 1000;
export const INTERRUPTED_TURN_TEXT = "This turn was interrupted when Brisal Desktop closed.";

/** Outside the application each document lives in local storage under this prefix and its key. */
export const PREVIEW_DOCUMENT_PREFIX = "brisal-desktop-";

/**
 * The value a document has before any load: the fallback inside the application (the stored value arrives
 * through `loadDocument`), else what local storage holds.
 */
export function initialDocument<T>(key: DocumentKey, fallback: T): T {
  if (hasBridge()) return fallback;
  try {
    const text = window.localStorage.getItem(PREVIEW_DOCUMENT_PREFIX + key);
    const value: unknown = text === null ? null : JSON.parse(text);
    return value === null ? fallback : (value as T);
  } catch {
    return fallback;
  }
}

/** The stored value of `key`, or `fallback` when none is stored. */
export async function loadDocument<T>(key: DocumentKey, fallback: T): Promise<T> {
  const value = await loadLocalState(key);
  return value === null || value === undefined ? fallback : (value as T);
}

// Per document the last write appended; it never rejects, so the next write can wait on it.
const chains = new Map<string, Promise<void>>();

/**
 * Stores `value` under `key` once every earlier write of that key has settled, whether it succeeded or not.
 * Writes of different keys run side by side. Settles with this write's outcome.
 */
export function saveDocument(key: DocumentKey, value: unknown): Promise<void> {
  const previous = chains.get(key) ?? Promise.resolve();
  const write = previous.then(() =>
    saveLocalState(key, key === "conversations" ? withPreparedTexts(value as Conversation[]) : value),
  );
  const settled = write.then(
    () => {},
    () => {},
  );
  chains.set(key, settled);
  void settled.then(() => {
    if (chains.get(key) === settled) chains.delete(key);
  });
  return write.then(() => {});
}

/** Keys whose chain still holds an unsettled write. */
export function pendingDocumentKeys(): string[] {
  return [...chains.keys()];
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Texts shorter than this are written as they are. */
export const PREPARED_TEXT_MIN = 1024;
// Per message, its text and that text as JSON, embedded by the writer's JSON.stringify as it stands.
const preparedTexts = new WeakMap<object, { text: string; json: unknown }>();

/**
 * The conversations with each long message text as prepared JSON text, made once per text: a save while an
 * answer streams serialises what changed, not the whole history again. Unchanged where the engine cannot embed
 * JSON text.
 */
export function withPreparedTexts(list: Conversation[]): unknown {
  const rawJSON = (JSON as { rawJSON?: (text: string) => unknown }).rawJSON;
  if (typeof rawJSON !== "function" || !Array.isArray(list)) return list;
  const prepare = (message: ConversationMessage) => {
    if (!isObject(message) || typeof message.text !== "string" || message.text.length < PREPARED_TEXT_MIN)
      return message;
    let entry = preparedTexts.get(message);
    if (entry?.text !== message.text) {
      entry = { text: message.text, json: rawJSON(JSON.stringify(message.text)) };
      preparedTexts.set(message, entry);
    }
    return { ...message, text: entry.json };
  };
  return list.map((conversation) =>
    isObject(conversation) && Array.isArray(conversation.messages)
      ? { ...conversation, messages: conversation.messages.map(prepare) }
      : conversation,
  );
}

/**
 * Messages left "streaming" by a page that closed mid-turn become errors (keeping any streamed text), and
 * their conversations unread. Everything else is returned unchanged.
 */
export function repairConversations(list: Conversation[], now = Date.now()): Conversation[] {
  return list.map((conversation) => {
    if (!isObject(conversation) || !Array.isArray(conversation.messages)) return conversation;
    let repaired = false;
    const messages = conversation.messages.map((message: ConversationMessage) => {
      if (!isObject(message) || message.status !== "streaming") return message;
      repaired = true;
      return { ...message, status: "error" as const, text: message.text ? message.text : INTERRUPTED_TURN_TEXT };
    });
    return repaired ? { ...conversation, messages, unread: true, updatedAt: now } : conversation;
  });
}

// Load-time normalisation of each document: the value when absent or malformed, and the repairs and caps.

export function normalizeConversations(value: unknown, now = Date.now()): Conversation[] {
  if (!Array.isArray(value) || value.length === 0) return [newConversation("claude")];
  return repairConversations(value as Conversation[], now);
}

export function normalizeActivity(value: unknown): ActivityRecord[] {
  return Array.isArray(value) ? (value.slice(0, ACTIVITY_LIMIT) as ActivityRecord[]) : [];
}

export function normalizeChatNotifications(value: unknown): boolean {
  return typeof value === "boolean" ? value : false;
}

export function normalizeDrafts(value: unknown): Record<string, string> {
  if (!isObject(value) || Object.getPrototypeOf(value) !== Object.prototype) return {};
  return value as Record<string, string>;
}

/** The drafts as stored: entries with an empty text are left out. */
export function draftsToStore(drafts: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(drafts).filter(([, text]) => text !== ""));
}

const HIDDEN_SESSION_KEY = /^(claude|codex):[A-Za-z0-9_-]{1,200}$/;

export function isHiddenSessionKey(value: unknown): value is string {
  return typeof value === "string" && HIDDEN_SESSION_KEY.test(value);
}

export function normalizeHiddenSessions(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(isHiddenSessionKey).slice(0, HIDDEN_SESSIONS_LIMIT) : [];
}
