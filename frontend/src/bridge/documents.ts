// The page's documents: stored whole by the backend as opaque JSON, one write at a time per document.
import { loadLocalState, saveLocalState, saveLocalStateJson } from "./commands";
import { getTransport, hasBridge, invokeJson } from "./transport";
import { cutUnits, isHighSurrogate, isLowSurrogate, utf8Length } from "../client/text";
import { NEW_CONVERSATION_TITLE, newConversation } from "../client/agents";
import type {
  ActivityKind,
  ActivityRecord,
  AgentId,
  Conversation,
  ConversationMessage,
  Effort,
  StagedAttachment,
  TracePart,
} from "../client/records";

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

/** How the application's load error goes on when it moved an unreadable document aside. */
const KEPT_ASIDE = "; the unreadable file is kept as ";

/**
 * The path where the application kept a document it could not read, from the load's error: new work is then
 * saved in its place. Undefined when the document stays where it was.
 */
export function keptAsideAt(error: unknown): string | undefined {
  if (typeof error !== "string") return undefined;
  const at = error.indexOf(KEPT_ASIDE);
  return at < 0 ? undefined : error.slice(at + KEPT_ASIDE.length);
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
    key === "conversations" ? saveConversations(value as Conversation[]) : saveLocalState(key, value),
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

/** The size limit of the stored conversations document, in bytes of its JSON. */
export const CONVERSATIONS_LIMIT = 25_165_824;
/** The error of a save that would take a document over its size limit. */
export const isSizeLimitError = (error: unknown) =>
  typeof error === "string" && /^persisted \S+ state exceeds its size limit$/.test(error);
const isOutOfDate = (error: unknown) => typeof error === "string" && /^persisted \S+ state is out of date$/.test(error);

// The conversations as the application last stored them, under a revision this page gave: a save names only the
// conversations replaced since, by their ids in order, and the application takes the others from what it stored.
// The file is still written whole. Without the native bridge (the preview) every save is whole.
let stored: { revision: string; byId: Map<string, Conversation> } | undefined;
const PAGE_REVISION = Math.random().toString(36).slice(2);
let revisions = 0;

/** The ids of `list` in order; undefined when one is not a text or appears twice. */
function conversationIds(list: Conversation[]): string[] | undefined {
  const ids = new Set<string>();
  for (const conversation of list) {
    if (!isObject(conversation) || typeof conversation.id !== "string" || ids.has(conversation.id)) return undefined;
    ids.add(conversation.id);
  }
  return [...ids];
}

async function saveConversations(list: Conversation[]): Promise<void> {
  const preparing = prepareConversations(list);
  if (preparing) await preparing;
  const ids = Array.isArray(list) && getTransport().invokeJson ? conversationIds(list) : undefined;
  if (!ids) {
    stored = undefined;
    return saveLocalStateJson("conversations", conversationsJson(list));
  }
  const revision = `${PAGE_REVISION}-${++revisions}`;
  const keep = () => {
    stored = { revision, byId: new Map(list.map((conversation) => [conversation.id, conversation])) };
  };
  if (stored) {
    const base = stored.byId;
    const changed = list.filter((conversation) => base.get(conversation.id) !== conversation);
    try {
      await invokeJson<void>(
        "save_local_state",
        `{"key":"conversations","revision":"${revision}","base":"${stored.revision}","order":${JSON.stringify(ids)},` +
          `"changed":[${joined(changed, conversationJson)}]}`,
      );
      return keep();
    } catch (error) {
      // The application no longer holds what this page saved last: the whole document.
      if (!isOutOfDate(error)) throw error;
      stored = undefined;
    }
  }
  await saveLocalStateJson("conversations", conversationsJson(list), revision);
  keep();
}

/** Keys whose chain still holds an unsettled write. */
export function pendingDocumentKeys(): string[] {
  return [...chains.keys()];
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Message texts from this length keep their JSON between saves. */
export const PREPARED_TEXT_MIN = 1024;
/** Long texts whose JSON is kept, the most recently written. */
const KEPT_TEXTS = 64;
/** A long text not written yet is written this many characters at a time, each step a task of its own. */
export const TEXT_STEP = 256 * 1024;

// Conversations and messages change by replacement, so the JSON of one is kept with it until it is replaced.
// A long text's JSON is kept by its message id, so that the text of an answer that streams extends the JSON
// written before rather than being written again.
const conversationJsons = new WeakMap<object, string>();
const messageJsons = new WeakMap<object, string>();
// The JSON is kept without its closing quote (`open`), and every piece is joined by concatenation: the engine then
// copies a long answer's JSON once, when the bridge cuts the message, and not at every step and level.
const textJsons = new Map<string, { text: string; open: string }>();

/** Extends the JSON kept for `id` toward `text` by up to `limit` characters; the kept entry afterwards. */
function stepTextJson(id: string, text: string, limit: number): { text: string; open: string } {
  const kept = textJsons.get(id);
  const from = kept && extendsKept(text, kept.text) ? kept : { text: "", open: '"' };
  let next = from;
  if (from.text.length < text.length) {
    const added = cutUnits(text.slice(from.text.length), limit);
    const end = from.text.length + added.length;
    next = {
      text: end === text.length ? text : text.slice(0, end),
      open: from.open + JSON.stringify(added).slice(1, -1),
    };
  }
  textJsons.delete(id);
  textJsons.set(id, next);
  if (textJsons.size > KEPT_TEXTS) textJsons.delete(textJsons.keys().next().value!);
  return next;
}

// A pair split between the JSON kept and the part added would be written as two escapes, which the bridge reads
// as lone surrogates.
const extendsKept = (text: string, kept: string) =>
  text.startsWith(kept) &&
  !(isHighSurrogate(kept.charCodeAt(kept.length - 1)) && isLowSurrogate(text.charCodeAt(kept.length)));

const textJson = (id: string, text: string) => stepTextJson(id, text, Number.POSITIVE_INFINITY).open + '"';

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * Writes the JSON of the long texts in `list` not yet written, TEXT_STEP characters a task, so that a long
 * answer does not hold the page while its save is prepared; `conversationsJson` then finds it kept. Undefined
 * when one step did it all.
 */
export function prepareTexts(list: Conversation[], pause: () => Promise<void> = nextTask): Promise<void> | undefined {
  if (!Array.isArray(list)) return undefined;
  const unfinished: [string, string][] = [];
  for (const conversation of list) {
    if (!isObject(conversation) || !Array.isArray(conversation.messages) || conversationJsons.has(conversation))
      continue;
    for (const message of conversation.messages as ConversationMessage[]) {
      if (!isObject(message) || messageJsons.has(message)) continue;
      const { text } = message;
      if (typeof text !== "string" || text.length < PREPARED_TEXT_MIN) continue;
      const id = String(message.id);
      if (stepTextJson(id, text, TEXT_STEP).text.length < text.length) unfinished.push([id, text]);
    }
  }
  if (unfinished.length === 0) return undefined;
  return (async () => {
    for (const [id, text] of unfinished) {
      do await pause();
      while (stepTextJson(id, text, TEXT_STEP).text.length < text.length);
    }
  })();
}

/** Page time one task of a save's preparation takes at most (past one conversation), in ms. */
export const PREPARE_BUDGET_MS = 8;

/**
 * Writes the JSON of every conversation in `list` not written yet, and its size, a few conversations a task (a
 * long text in steps, as `prepareTexts`), so that a long history does not hold the page while its first save is
 * prepared. Undefined when one task did it all.
 */
export function prepareConversations(
  list: Conversation[],
  pause: () => Promise<void> = nextTask,
  clock: () => number = () => performance.now(),
): Promise<void> | undefined {
  if (!Array.isArray(list)) return undefined;
  let next = 0;
  // One task's part: done, out of time, or a long text of the next conversation that goes in steps of its own.
  const step = (): "done" | "pause" | Promise<void> => {
    const start = clock();
    while (next < list.length) {
      const texts = prepareTexts([list[next]!], pause);
      if (texts) return texts;
      conversationBytes(list[next++]!);
      if (next < list.length && clock() - start >= PREPARE_BUDGET_MS) return "pause";
    }
    return "done";
  };
  const first = step();
  if (first === "done") return undefined;
  return (async () => {
    for (let state: ReturnType<typeof step> = first; state !== "done"; state = step())
      await (state === "pause" ? pause() : state);
  })();
}

const byteSizes = new WeakMap<object, number>();

function conversationBytes(conversation: Conversation): number {
  if (!isObject(conversation)) return utf8Length(JSON.stringify(conversation) ?? "null");
  let bytes = byteSizes.get(conversation);
  if (bytes === undefined) {
    bytes = utf8Length(conversationJson(conversation));
    byteSizes.set(conversation, bytes);
  }
  return bytes;
}

/**
 * The size in bytes of the conversations document the application stores for `list` (as it writes it, to the
 * spelling of numbers); after a save of `list`, from the sizes kept with its conversations.
 */
export function conversationsBytes(list: Conversation[]): number {
  if (!Array.isArray(list)) return utf8Length(JSON.stringify(list) ?? "null");
  let bytes = 2 + Math.max(0, list.length - 1);
  for (const conversation of list) bytes += conversationBytes(conversation);
  return bytes;
}

/** The JSON of each item, comma-separated; concatenated rather than `join`ed, which would copy them. */
function joined<T>(items: T[], json: (item: T) => string): string {
  let text = "";
  for (let i = 0; i < items.length; i++) text = i === 0 ? json(items[i]!) : text + "," + json(items[i]!);
  return text;
}

/** `{"<key>":<first>, ...the members of `rest`}`: the member written apart goes first. */
function withFirst(key: string, first: string, rest: object): string {
  const members = JSON.stringify(rest);
  return `{"${key}":${first}${members.length > 2 ? `,${members.slice(1)}` : "}"}`;
}

function messageJson(message: ConversationMessage): string {
  if (!isObject(message)) return JSON.stringify(message) ?? "null";
  let json = messageJsons.get(message);
  if (json === undefined) {
    const { text, ...rest } = message;
    json =
      typeof text === "string" && text.length >= PREPARED_TEXT_MIN
        ? withFirst("text", textJson(String(message.id), text), rest)
        : JSON.stringify(message);
    messageJsons.set(message, json);
  }
  return json;
}

function conversationJson(conversation: Conversation): string {
  if (!isObject(conversation) || !Array.isArray(conversation.messages)) return JSON.stringify(conversation) ?? "null";
  let json = conversationJsons.get(conversation);
  if (json === undefined) {
    const { messages, ...rest } = conversation;
    json = withFirst("messages", `[${joined(messages, messageJson)}]`, rest);
    conversationJsons.set(conversation, json);
  }
  return json;
}

/**
 * The conversations document as JSON text, the document `JSON.stringify` writes (a conversation's messages and a
 * long message's text come first in their objects). What did not change since the last save is not written
 * again: a save while an answer streams writes the text it added.
 */
export function conversationsJson(list: Conversation[]): string {
  return Array.isArray(list) ? `[${joined(list, conversationJson)}]` : (JSON.stringify(list) ?? "null");
}

/**
 * Messages left "streaming" by a page that closed mid-turn become errors (keeping any streamed text), and
 * their conversations unread, except in the conversations whose turn still runs (`running`, by id); there, with
 * `following`, only the messages of those turns (by turn id) are left as they are. Everything else is returned
 * unchanged.
 */
export function repairConversations(
  list: Conversation[],
  now = Date.now(),
  running: ReadonlySet<string> = new Set(),
  following?: ReadonlySet<string>,
): Conversation[] {
  return list.map((conversation) => {
    if (!isObject(conversation) || !Array.isArray(conversation.messages)) return conversation;
    const live = running.has(conversation.id);
    if (live && !following) return conversation;
    let repaired = false;
    const messages = conversation.messages.map((message: ConversationMessage) => {
      if (!isObject(message) || message.status !== "streaming") return message;
      if (live && message.turnId !== undefined && following!.has(message.turnId)) return message;
      repaired = true;
      return { ...message, status: "error" as const, text: message.text ? message.text : INTERRUPTED_TURN_TEXT };
    });
    return repaired ? { ...conversation, messages, unread: true, updatedAt: now } : conversation;
  });
}

// Load-time normalisation of each document. A stored value of the wrong type is dropped where it is found, so that
// one bad entry costs that entry and not the document: a list loses the element, a record the field (a field every
// record has takes its default), and a record whose identity is unreadable (its id, a message's role, an activity
// record's kind or time) is itself dropped. What is well formed is kept as it is, the same object.

/** The value read, the same one when it is well formed; undefined when it is of the wrong type. */
type Reader<T> = (value: unknown) => T | undefined;

const text: Reader<string> = (value) => (typeof value === "string" ? value : undefined);
const finite: Reader<number> = (value) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const flag: Reader<boolean> = (value) => (typeof value === "boolean" ? value : undefined);
const oneOf =
  <T extends string>(...values: T[]): Reader<T> =>
  (value) =>
    values.includes(value as T) ? (value as T) : undefined;

/** The elements `element` reads, the wrong ones left out. */
const listOf =
  <T>(element: Reader<T>): Reader<T[]> =>
  (value) => {
    if (!Array.isArray(value)) return undefined;
    const kept: T[] = [];
    for (const item of value) {
      const read = element(item);
      if (read !== undefined) kept.push(read);
    }
    return kept.length === value.length && kept.every((item, index) => item === value[index]) ? (value as T[]) : kept;
  };

/**
 * How a record's field is read, and what happens when it is of the wrong type: "identity" drops the record,
 * "optional" drops the field, a function gives the field's default.
 */
type Field = [read: Reader<unknown>, wrong: "identity" | "optional" | (() => unknown)];

/** A record read field by field; fields it does not know are kept as they are. */
const recordOf =
  <T>(fields: Record<string, Field>): Reader<T> =>
  (value) => {
    if (!isObject(value)) return undefined;
    let record: Record<string, unknown> | undefined;
    for (const [key, [read, wrong]] of Object.entries(fields)) {
      const present = Object.hasOwn(value, key);
      if (!present && wrong === "optional") continue;
      const field = present ? read(value[key]) : undefined;
      if (present && field === value[key]) continue;
      if (field === undefined && wrong === "identity") return undefined;
      record ??= { ...value };
      if (field !== undefined) record[key] = field;
      else if (wrong === "optional") delete record[key];
      else if (typeof wrong === "function") record[key] = wrong();
    }
    return (record ?? value) as T;
  };

const readAttachment = recordOf<StagedAttachment>({
  name: [text, "identity"],
  mediaType: [text, "identity"],
  path: [text, "identity"],
  size: [finite, "identity"],
});

const readTracePart = recordOf<TracePart>({
  id: [text, "identity"],
  kind: [oneOf<TracePart["kind"]>("thinking", "tool"), "identity"],
  text: [text, "identity"],
});

const readMessage = recordOf<ConversationMessage>({
  id: [text, "identity"],
  role: [oneOf<ConversationMessage["role"]>("user", "assistant"), "identity"],
  text: [text, () => ""],
  status: [oneOf<NonNullable<ConversationMessage["status"]>>("complete", "streaming", "error"), () => "complete"],
  attachments: [listOf(readAttachment), "optional"],
  parts: [listOf(readTracePart), "optional"],
  scheduleRunId: [text, "optional"],
  scheduleActionId: [text, "optional"],
  turnId: [text, "optional"],
});

const readConversation = recordOf<Conversation>({
  id: [text, "identity"],
  title: [text, () => NEW_CONVERSATION_TITLE],
  backend: [oneOf<AgentId>("claude", "codex"), () => "claude"],
  messages: [listOf(readMessage), () => []],
  updatedAt: [finite, () => 0],
  effort: [oneOf<Effort>("low", "medium", "high"), "optional"],
  sessionId: [text, "optional"],
  automationId: [text, "optional"],
  unread: [flag, "optional"],
});

const readActivityRecord = recordOf<ActivityRecord>({
  id: [text, "identity"],
  kind: [oneOf<ActivityKind>("agent", "brisal", "automation", "error", "tool"), "identity"],
  title: [text, () => ""],
  detail: [text, () => ""],
  createdAt: [finite, "identity"],
});

export function normalizeConversations(
  value: unknown,
  now = Date.now(),
  running: ReadonlySet<string> = new Set(),
): Conversation[] {
  const list = listOf(readConversation)(value);
  if (!list || list.length === 0) return [newConversation("claude")];
  return repairConversations(list, now, running);
}

export function normalizeActivity(value: unknown): ActivityRecord[] {
  return (listOf(readActivityRecord)(value) ?? []).slice(0, ACTIVITY_LIMIT);
}

export function normalizeChatNotifications(value: unknown): boolean {
  return flag(value) ?? false;
}

/** The drafts that are texts; anything but a plain object (arrays included) reads as none. */
export function normalizeDrafts(value: unknown): Record<string, string> {
  if (!isObject(value) || Object.getPrototypeOf(value) !== Object.prototype) return {};
  const drafts = Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === "string");
  return drafts.length === Object.keys(value).length ? (value as Record<string, string>) : Object.fromEntries(drafts);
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
