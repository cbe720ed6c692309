// Stored documents of every shape the page may find, and what each reads as: the load-time normalisation tests
// and the tests that draw every view over the result share this table.
import type { DocumentKey } from "./documents";

export const NOW = 1_800_000_000_000;

const attachment = { name: "a.png", mediaType: "image/png", path: "/s/a.png", size: 3 };
const part = { id: "p1", kind: "tool", text: "ls -la" };
const question = { id: "m1", role: "user", text: "hello", status: "complete", attachments: [attachment] };
const answer = {
  id: "m2",
  role: "assistant",
  text: "Hi **there**",
  status: "complete",
  parts: [part],
  scheduleRunId: "r1",
  scheduleActionId: "x1",
};
const conversation = {
  id: "c1",
  title: "Swap",
  backend: "codex",
  messages: [question, answer],
  updatedAt: NOW - 1000,
  effort: "high",
  sessionId: "s1",
  automationId: "a1",
  unread: true,
};
const record = { id: "r1", kind: "agent", title: "Turn", detail: "done", createdAt: NOW - 500 };
const acknowledgements = { interface: true, "ai-tools": true, risks: true, terms: true };
const consent = { version: "2026-09-14", acceptedAt: "2026-09-15T10:00:00.000Z", acknowledgements };

/** Well-formed documents, each of which reads as it is stored. */
export const STORED: Record<DocumentKey, unknown> = {
  conversations: [conversation],
  activity: [record],
  "chat-notifications": true,
  "chat-drafts": { c1: "a draft" },
  "hidden-sessions": ["claude:s9"],
  "legal-consent": consent,
};

/** Stands for the one new conversation that an unreadable list becomes. */
export const NEW_CONVERSATION = "one new conversation";

/** Name, document, stored value, and the value it reads as (for the consent: whether it is valid). */
export type StoredDocumentCase = [name: string, key: DocumentKey, stored: unknown, reads: unknown];

export const STORED_DOCUMENT_CASES: StoredDocumentCase[] = [
  ...Object.entries(STORED).map(([key, value]): StoredDocumentCase => {
    const reads = key === "legal-consent" ? true : value;
    return ["well formed", key as DocumentKey, value, reads];
  }),

  ["not a list", "conversations", 5, NEW_CONVERSATION],
  ["only wrong elements", "conversations", [5, "c1", null, [conversation]], NEW_CONVERSATION],
  ["a wrong element among right ones", "conversations", [5, conversation], [conversation]],
  ["a conversation without an id", "conversations", [{ ...conversation, id: 5 }, conversation], [conversation]],
  [
    "wrong conversation fields",
    "conversations",
    [
      {
        ...conversation,
        title: 5,
        backend: "gpt",
        messages: "hello",
        updatedAt: "today",
        effort: "max",
        sessionId: 5,
        automationId: null,
        unread: "yes",
      },
    ],
    [{ id: "c1", title: "New conversation", backend: "claude", messages: [], updatedAt: 0 }],
  ],
  [
    "wrong messages and message fields",
    "conversations",
    [
      {
        ...conversation,
        messages: [
          5,
          { ...question, id: 5 },
          { ...question, role: "system" },
          {
            ...answer,
            text: 7,
            status: "done",
            attachments: "a.png",
            parts: {},
            scheduleRunId: 1,
            scheduleActionId: [],
          },
        ],
      },
    ],
    [{ ...conversation, messages: [{ id: "m2", role: "assistant", text: "", status: "complete" }] }],
  ],
  [
    "wrong attachments and trace parts",
    "conversations",
    [
      {
        ...conversation,
        messages: [
          { ...question, attachments: [5, { ...attachment, size: "3" }, attachment, { ...attachment, path: null }] },
          { ...answer, parts: [null, { ...part, kind: "shell" }, { ...part, text: 5 }, part, { ...part, id: 1 }] },
        ],
      },
    ],
    [conversation],
  ],

  ["not a list", "activity", { r1: record }, []],
  [
    "wrong records and record fields",
    "activity",
    [
      5,
      { ...record, id: 1 },
      { ...record, kind: "note" },
      { ...record, createdAt: "now" },
      { ...record, title: 5, detail: null },
      record,
    ],
    [{ ...record, title: "", detail: "" }, record],
  ],

  ["a text", "chat-notifications", "true", false],
  ["an object", "chat-notifications", { enabled: true }, false],

  ["a number", "chat-drafts", 5, {}],
  ["a list", "chat-drafts", ["a draft"], {}],
  ["a number for the conversation", "chat-drafts", { c1: 5 }, {}],
  [
    "wrong drafts among right ones",
    "chat-drafts",
    { c1: ["a"], c2: "kept", c3: null, c4: { text: "x" } },
    { c2: "kept" },
  ],

  ["a text", "hidden-sessions", "claude:s9", []],
  ["wrong elements among right ones", "hidden-sessions", [5, null, "claude:s9", { key: "codex:s1" }], ["claude:s9"]],

  ["a number", "legal-consent", 5, false],
  ["a wrong version", "legal-consent", { ...consent, version: 2026 }, false],
  ["a wrong time", "legal-consent", { ...consent, acceptedAt: 1 }, false],
  ["acknowledgements as a text", "legal-consent", { ...consent, acknowledgements: "all" }, false],
  [
    "a wrong acknowledgement",
    "legal-consent",
    { ...consent, acknowledgements: { ...acknowledgements, terms: {} } },
    false,
  ],
];
