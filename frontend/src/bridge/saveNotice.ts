// What the page tells the user about documents it cannot save, or soon will not: the trouble each document's
// last save left, and the one notice shown for them.
import { CONVERSATIONS_LIMIT, conversationsBytes, isSizeLimitError, type DocumentKey } from "./documents";
import type { SaveOutcome } from "./documentSaver";
import type { Conversation } from "../client/records";

export type SaveTrouble = { kind: "failed"; error: string } | { kind: "nearly-full"; percent: number };
export type SaveTroubles = Partial<Record<DocumentKey, SaveTrouble>>;
/** A document that could not be read at start-up: where it was kept aside (new work is saved), else its error. */
export type UnreadableDocument = { keptAs: string } | { error: string };
export type UnreadableDocuments = Partial<Record<DocumentKey, UnreadableDocument>>;

/** Past this share of its limit the conversations document is nearly full. */
export const NEARLY_FULL_SHARE = 0.9;

const REMOVE_HOW = "In the sidebar, open a conversation’s menu (…) and choose Remove.";

export const SAVE_NOTICE_TEXTS = {
  fullTitle: "Conversation storage is full",
  full: `New messages and answers can’t be saved and will be lost when Brisal Desktop closes, until old conversations are removed. ${REMOVE_HOW}`,
  nearlyFullTitle: (percent: number) => `Conversation storage is ${percent}% full`,
  nearlyFull: `When it is full, new messages won’t be saved. Remove old conversations you no longer need. ${REMOVE_HOW}`,
  failedTitle: (what: string) => `${what} couldn’t be saved`,
  failed: (error: string) =>
    `Changes made now will be lost when Brisal Desktop closes. Saving is tried again with every change. (${error})`,
  unreadableTitle: (what: string) => `${what} couldn’t be read`,
  keptAside: (path: string) => `The unreadable file is kept as ${path}. What you change from now on is saved.`,
  notReplaced: (error: string) =>
    `Changes made now aren’t saved, so that the stored file is not replaced, and will be lost when Brisal Desktop closes. (${error})`,
} as const;

export const DOCUMENT_NAMES: Record<DocumentKey, string> = {
  conversations: "Conversations",
  activity: "Activity",
  "chat-notifications": "The notification setting",
  "chat-drafts": "Drafts",
  "hidden-sessions": "Hidden histories",
  "legal-consent": "The acknowledgements",
};

/** The trouble `key` is in after a save with `outcome`; undefined when there is none. */
export function troubleAfterSave(key: DocumentKey, outcome: SaveOutcome<unknown>): SaveTrouble | undefined {
  if (outcome.error !== undefined) return { kind: "failed", error: outcome.error };
  if (key !== "conversations") return undefined;
  const share = conversationsBytes(outcome.value as Conversation[]) / CONVERSATIONS_LIMIT;
  return share > NEARLY_FULL_SHARE
    ? { kind: "nearly-full", percent: Math.min(99, Math.floor(share * 100)) }
    : undefined;
}

export interface SaveNoticeContent {
  role: "alert" | "status";
  title: string;
  text: string;
}

/**
 * The one notice for `troubles` and the documents that could not be read: a failed save, then a document that
 * could not be read, then a warning; the conversations before other documents.
 */
export function saveNotice(
  troubles: SaveTroubles,
  unreadable: UnreadableDocuments = {},
): SaveNoticeContent | undefined {
  const failedSave = Object.values(troubles).some((trouble) => trouble?.kind === "failed");
  const unreadableKeys = (Object.keys(unreadable) as DocumentKey[]).filter((key) => unreadable[key] !== undefined);
  const [first] = unreadableKeys.sort((a, b) => Number(b === "conversations") - Number(a === "conversations"));
  if (!failedSave && first) {
    const document = unreadable[first]!;
    return {
      role: "alert",
      title: SAVE_NOTICE_TEXTS.unreadableTitle(DOCUMENT_NAMES[first]),
      text:
        "keptAs" in document
          ? SAVE_NOTICE_TEXTS.keptAside(document.keptAs)
          : SAVE_NOTICE_TEXTS.notReplaced(document.error),
    };
  }
  const entries = (Object.entries(troubles) as [DocumentKey, SaveTrouble | undefined][]).filter(
    (entry): entry is [DocumentKey, SaveTrouble] => entry[1] !== undefined,
  );
  const rank = ([key, trouble]: [DocumentKey, SaveTrouble]) =>
    (trouble.kind === "failed" ? 0 : 2) + (key === "conversations" ? 0 : 1);
  const [key, trouble] = entries.sort((a, b) => rank(a) - rank(b))[0] ?? [];
  if (!key || !trouble) return undefined;
  if (trouble.kind === "nearly-full")
    return {
      role: "status",
      title: SAVE_NOTICE_TEXTS.nearlyFullTitle(trouble.percent),
      text: SAVE_NOTICE_TEXTS.nearlyFull,
    };
  if (key === "conversations" && isSizeLimitError(trouble.error))
    return { role: "alert", title: SAVE_NOTICE_TEXTS.fullTitle, text: SAVE_NOTICE_TEXTS.full };
  return {
    role: "alert",
    title: SAVE_NOTICE_TEXTS.failedTitle(DOCUMENT_NAMES[key]),
    text: SAVE_NOTICE_TEXTS.failed(trouble.error),
  };
}
