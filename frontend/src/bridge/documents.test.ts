import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTransport, deferred, type Deferred } from "./fakeTransport";
import { setTransport } from "./transport";
import {
  INTERRUPTED_TURN_TEXT,
  initialDocument,
  draftsToStore,
  loadDocument,
  normalizeActivity,
  normalizeChatNotifications,
  normalizeConversations,
  normalizeDrafts,
  normalizeHiddenSessions,
  pendingDocumentKeys,
  PREPARED_TEXT_MIN,
  TEXT_STEP,
  conversationsJson,
  prepareConversations,
  prepareTexts,
  repairConversations,
  saveDocument,
  type DocumentKey,
} from "./documents";
import type { Conversation, ConversationMessage } from "../client/records";
import { NEW_CONVERSATION, STORED_DOCUMENT_CASES } from "./storedDocuments.cases";

let fake: FakeTransport;
let restore: () => void;
let writes: { key: string; value: unknown; reply: Deferred<unknown> }[];

beforeEach(() => {
  fake = new FakeTransport();
  writes = [];
  fake.answer("save_local_state", ({ key, value }) => {
    const reply = deferred();
    writes.push({ key: key as string, value, reply });
    return reply.promise;
  });
  restore = setTransport(fake);
});
afterEach(() => restore());

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("saveDocument", () => {
  it("writes one document at a time, also after a failed write, in the order of the calls", async () => {
    const first = saveDocument("conversations", ["v1"]);
    const second = saveDocument("conversations", ["v2"]);
    const third = saveDocument("conversations", ["v3"]);
    await flush();
    expect(writes.map((w) => w.value)).toEqual([["v1"]]);

    writes[0]!.reply.reject("save local state: disk full");
    await expect(first).rejects.toBe("save local state: disk full");
    await flush();
    expect(writes.map((w) => w.value)).toEqual([["v1"], ["v2"]]);

    writes[1]!.reply.resolve(null);
    await expect(second).resolves.toBeUndefined();
    await flush();
    expect(writes.map((w) => w.value)).toEqual([["v1"], ["v2"], ["v3"]]);
    expect(pendingDocumentKeys()).toEqual(["conversations"]);

    writes[2]!.reply.resolve(null);
    await third;
    await flush();
    expect(pendingDocumentKeys()).toEqual([]);
  });

  it("writes different documents side by side", async () => {
    const conversations = saveDocument("conversations", []);
    const activity = saveDocument("activity", []);
    await flush();
    expect(writes.map((w) => w.key)).toEqual(["conversations", "activity"]);
    writes[1]!.reply.resolve(null);
    await activity;
    writes[0]!.reply.resolve(null);
    await conversations;
  });
});

describe("saving conversations", () => {
  const long = (text: string) => `"quoted"\n${text}${"x".repeat(PREPARED_TEXT_MIN)}`;
  const message = (id: string, text: string | undefined, role: "user" | "assistant" = "assistant") =>
    ({ id, role, text, status: "complete" }) as ConversationMessage;

  it.each([
    ["short and long texts", [conversation("c", [message("u", "short", "user"), message("a", long("é 😀"))])]],
    [
      "a message without text, an empty conversation",
      [conversation("c", [message("a", undefined)]), conversation("d", [])],
    ],
    ["entries that are not conversations", [null, "x", { id: "no messages" }, { id: "e", messages: [null, 3] }]],
    ["a lone surrogate in a long text", [conversation("c", [message("a", long("\ud800 lone"))])]],
  ])("writes the document JSON.stringify writes: %s", (_name, list) => {
    const json = conversationsJson(list as Conversation[]);
    expect(JSON.parse(json)).toEqual(JSON.parse(JSON.stringify(list)));
    // Written again from what was kept, the same text.
    expect(conversationsJson(list as Conversation[])).toBe(json);
  });

  it("extends the JSON of an answer that grows, and writes the saved document through the bridge", async () => {
    const stringify = vi.spyOn(JSON, "stringify");
    let text = long("start");
    const steps = ['more "text"\n', "\ud83d", "\ude00 after a split pair", " and the end"];
    const history = conversation("h", [message("old", long("old answer"))]);
    for (const step of ["", ...steps]) {
      text += step;
      const list = [history, conversation("c", [message("a", text)])];
      const saved = saveDocument("conversations", list);
      await flush();
      expect(writes.at(-1)!.value).toEqual(JSON.parse(JSON.stringify(list)));
      writes.at(-1)!.reply.resolve(null);
      await saved;
    }
    // The pair is written as itself: escaped halves would reach the application as two lone surrogates.
    expect(conversationsJson([conversation("c", [message("a", text)])])).not.toContain("\\ud83d");
    // The whole text is written at the start and after the split pair; the old answer once.
    const whole = stringify.mock.calls.filter(
      ([value]) => typeof value === "string" && value.length >= PREPARED_TEXT_MIN,
    );
    expect(whole).toHaveLength(3);
  });

  it("prepares a long text in steps, a task each, and writes it whole", async () => {
    const stringify = vi.spyOn(JSON, "stringify");
    // A pair stands across the first step's end, a lone surrogate across the second's.
    const text = `${"a".repeat(TEXT_STEP - 1)}\u{1F600}${"b".repeat(TEXT_STEP - 1)}\ud800${"c".repeat(TEXT_STEP)}`;
    const list = [conversation("c", [message("a", text)])];
    let pauses = 0;
    await prepareTexts(list, async () => void pauses++);
    expect(pauses).toBe(3);
    const lengths = stringify.mock.calls.map(([value]) => (typeof value === "string" ? value.length : 0));
    expect(Math.max(...lengths)).toBeLessThanOrEqual(TEXT_STEP);
    stringify.mockClear();
    expect(JSON.parse(conversationsJson(list))).toEqual(JSON.parse(JSON.stringify(list)));
    expect(stringify.mock.calls.filter(([value]) => value === text)).toHaveLength(0);
  });
});

describe("saving conversations by their changes", () => {
  const message = (id: string, text: string) =>
    ({ id, role: "assistant", text, status: "complete" }) as ConversationMessage;

  /** The application's side: it keeps the document it stored under the revision given and applies changes to it. */
  function application() {
    let kept: { revision: string; list: Conversation[] } | undefined;
    const refusals: string[] = [];
    // The native bridge takes the arguments as JSON text; the preview's transport does not.
    Object.assign(fake, { invokeJson: (cmd: string, json: string) => fake.invoke(cmd, JSON.parse(json)) });
    fake.answer("save_local_state", (args) => {
      const refusal = refusals.shift();
      if (refusal) throw refusal;
      const { value, revision, base, order, changed } = args as {
        value?: Conversation[];
        revision?: string;
        base?: string;
        order?: string[];
        changed?: Conversation[];
      };
      if (value !== undefined) {
        kept = revision ? { revision, list: value } : undefined;
        return null;
      }
      if (!kept || kept.revision !== base) throw "persisted conversations state is out of date";
      const byId = new Map([...kept.list, ...changed!].map((c) => [c.id, c]));
      kept = { revision: revision!, list: order!.map((id) => byId.get(id)!) };
      return null;
    });
    return {
      stored: () => kept?.list,
      forget: () => (kept = undefined),
      refuse: (error: string) => refusals.push(error),
    };
  }
  const calls = () => fake.callsOf("save_local_state");

  it("hands over the conversations replaced since the last save, and the whole document when it must", async () => {
    const app = application();
    const a = conversation("a", [message("m1", "one")]);
    const b = conversation("b", [message("m2", "two")]);
    let list = [a, b];
    await saveDocument("conversations", list);
    expect(calls().at(-1)).toMatchObject({ key: "conversations", value: list });
    expect(app.stored()).toEqual(list);

    // An answer grows in one conversation, one is added and the order changes: only those two are sent.
    const grown = conversation("b", [message("m2", "two and more")]);
    const added = conversation("c", []);
    list = [added, grown, a];
    await saveDocument("conversations", list);
    expect(calls().at(-1)).toMatchObject({ order: ["c", "b", "a"], changed: [added, grown] });
    expect(calls().at(-1)).not.toHaveProperty("value");
    expect(app.stored()).toEqual(list);

    // A save that fails leaves the changes to the document stored before: the next one sends them again.
    app.refuse("persisted conversations state exceeds its size limit");
    list = [added, a];
    await expect(saveDocument("conversations", list)).rejects.toBe(
      "persisted conversations state exceeds its size limit",
    );
    await saveDocument("conversations", list);
    expect(calls().at(-1)).toMatchObject({ order: ["c", "a"], changed: [] });
    expect(app.stored()).toEqual(list);

    // The application no longer holds it: the same save sends the whole document.
    app.forget();
    const count = calls().length;
    list = [a];
    await saveDocument("conversations", list);
    expect(
      calls()
        .slice(count)
        .map((call) => "value" in call),
    ).toEqual([false, true]);
    expect(app.stored()).toEqual(list);

    // Ids that are not one per conversation: whole, and nothing kept.
    list = [a, a];
    await saveDocument("conversations", list);
    expect(calls().at(-1)).toEqual({ key: "conversations", value: list });
    expect(app.stored()).toBeUndefined();
  });

  it("prepares a long history's first save a few conversations a task", async () => {
    const list = Array.from({ length: 30 }, (_, i) => conversation(`h${i}`, [message(`m${i}`, `text ${i}`)]));
    let now = 0;
    let pauses = 0;
    // Each conversation takes 3 ms of the clock: a task holds three of them.
    const clock = () => (now += 3);
    await prepareConversations(list, async () => void pauses++, clock);
    expect(pauses).toBe(30 / 3 - 1);
    expect(prepareConversations(list)).toBeUndefined();

    // A long text among them goes in steps of its own.
    const stringify = vi.spyOn(JSON, "stringify");
    const long = conversation("long", [message("m-long", "y".repeat(2 * TEXT_STEP + 1))]);
    await prepareConversations([...list, long, conversation("after", [message("m-after", "z")])]);
    const written = stringify.mock.calls.map(([value]) => (typeof value === "string" ? value.length : 0));
    expect(Math.max(...written)).toBeLessThanOrEqual(TEXT_STEP);
    expect(written.filter((length) => length > 0)).toEqual([TEXT_STEP, TEXT_STEP, 1]);
  });
});

describe("loadDocument", () => {
  it.each([
    [null, "fallback"],
    [false, false],
    [[], []],
    [{ a: 1 }, { a: 1 }],
  ])("reads %j as %j", async (stored, expected) => {
    fake.answer("load_local_state", () => stored);
    await expect(loadDocument("chat-drafts", "fallback")).resolves.toEqual(expected);
    expect(fake.callsOf("load_local_state")).toEqual([{ key: "chat-drafts" }]);
  });

  it("passes a failure through", async () => {
    fake.answer("load_local_state", () => {
      throw "conversations exceeds its size limit";
    });
    await expect(loadDocument("conversations", [])).rejects.toBe("conversations exceeds its size limit");
  });
});

describe("initialDocument", () => {
  afterEach(() => {
    delete window.__IPC__;
    window.localStorage.clear();
  });

  it("gives the fallback at once inside the application, and local storage outside it", () => {
    window.localStorage.setItem("brisal-desktop-chat-notifications", "true");
    expect(initialDocument("chat-notifications", false)).toBe(true);
    window.__IPC__ = { invoke: async () => null, listen: async () => 1, unlisten: async () => {} };
    expect(initialDocument("chat-notifications", false)).toBe(false);
  });
});

const NOW = 1_700_000_000_000;

const conversation = (
  id: string,
  messages: Conversation["messages"],
  extra: Partial<Conversation> = {},
): Conversation => ({
  id,
  title: "t",
  backend: "claude",
  messages,
  updatedAt: 1,
  effort: "medium",
  ...extra,
});

describe("repairConversations", () => {
  it("turns interrupted messages into errors and marks their conversations unread", () => {
    const untouched = conversation("a", [{ id: "m1", role: "assistant", text: "done", status: "complete" }]);
    const list = [
      untouched,
      conversation("b", [
        { id: "m1", role: "user", text: "hi", status: "complete" },
        { id: "m2", role: "assistant", text: "", status: "streaming" },
      ]),
      conversation("c", [{ id: "m1", role: "assistant", text: "half an ans", status: "streaming" }], { unread: false }),
    ];
    const repaired = repairConversations(list, NOW);
    expect(repaired[0]).toBe(untouched);
    expect(repaired[1]).toEqual(
      conversation(
        "b",
        [
          { id: "m1", role: "user", text: "hi", status: "complete" },
          { id: "m2", role: "assistant", text: INTERRUPTED_TURN_TEXT, status: "error" },
        ],
        { unread: true, updatedAt: NOW },
      ),
    );
    expect(repaired[2]).toMatchObject({
      unread: true,
      updatedAt: NOW,
      messages: [{ text: "half an ans", status: "error" }],
    });
    expect(list[1]!.messages[1]!.status).toBe("streaming");
  });

  it("leaves elements it cannot read alone", () => {
    const odd = [
      null,
      3,
      { id: "x" },
      { id: "y", messages: [null, { status: "streaming" }] },
    ] as unknown as Conversation[];
    expect(repairConversations(odd, NOW)).toEqual([
      null,
      3,
      { id: "x" },
      { id: "y", messages: [null, { status: "error", text: INTERRUPTED_TURN_TEXT }], unread: true, updatedAt: NOW },
    ]);
  });
});

describe("document normalisation at load", () => {
  it.each([
    ["absent", null],
    ["not a list", { id: "x" }],
    ["an empty list", []],
  ])("conversations %s become one new Claude conversation", (_, value) => {
    const list = normalizeConversations(value, NOW);
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ title: "New conversation", backend: "claude", messages: [] });
  });

  it("repairs a stored conversation list", () => {
    const stored = [conversation("b", [{ id: "m", role: "assistant", text: "", status: "streaming" }])];
    expect(normalizeConversations(stored, NOW)[0]).toMatchObject({ unread: true, messages: [{ status: "error" }] });
  });

  const records = (length: number) =>
    Array.from({ length }, (_, i) => ({ id: String(i), kind: "agent", title: "t", detail: "d", createdAt: i }));
  it.each([
    [null, 0],
    ["text", 0],
    [records(3), 3],
    [records(501), 500],
    [[5, ...records(501)], 500],
  ])("activity %#: keeps the newest 500", (value, length) => {
    const activity = normalizeActivity(value);
    expect(activity).toHaveLength(length);
    if (length) expect(activity[0]).toEqual(records(1)[0]);
  });

  it.each([
    [true, true],
    [false, false],
    ["true", false],
    [1, false],
    [null, false],
  ])("chat notifications %j read as %j", (value, expected) => {
    expect(normalizeChatNotifications(value)).toBe(expected);
  });

  it.each([
    [{ c1: "draft" }, { c1: "draft" }],
    [["draft"], {}],
    ["draft", {}],
    [null, {}],
  ])("drafts %j read as %j", (value, expected) => {
    expect(normalizeDrafts(value)).toEqual(expected);
  });

  // The legal gate reads the consent document (its own tests).
  const normalise: Record<Exclude<DocumentKey, "legal-consent">, (value: unknown) => unknown> = {
    conversations: (value) => normalizeConversations(value, NOW),
    activity: normalizeActivity,
    "chat-notifications": normalizeChatNotifications,
    "chat-drafts": normalizeDrafts,
    "hidden-sessions": normalizeHiddenSessions,
  };
  const cases = STORED_DOCUMENT_CASES.filter(([, key]) => key !== "legal-consent");
  it.each(cases)("%s %s keeps what is well formed", (_, key, value, expected) => {
    const read = normalise[key as keyof typeof normalise](value);
    if (expected === NEW_CONVERSATION) {
      expect(read).toEqual([expect.objectContaining({ title: "New conversation", backend: "claude", messages: [] })]);
      return;
    }
    expect(read).toEqual(expected);
  });

  it("stores drafts without empty entries", () => {
    expect(draftsToStore({ a: "x", b: "", c: " " })).toEqual({ a: "x", c: " " });
  });

  it("keeps valid hidden-session keys, the first 1000", () => {
    const long = `claude:${"a".repeat(200)}`;
    expect(
      normalizeHiddenSessions([
        "claude:abc-1_2",
        "codex:019a",
        long,
        `${long}a`,
        "brisal:abc",
        "claude:",
        "claude:a b",
        "Claude:abc",
        "codex:abc\n",
        7,
        null,
      ]),
    ).toEqual(["claude:abc-1_2", "codex:019a", long]);
    expect(normalizeHiddenSessions({})).toEqual([]);
    const many = Array.from({ length: 1001 }, (_, i) => `codex:s${i}`);
    expect(normalizeHiddenSessions(many)).toEqual(many.slice(0, 1000));
  });
});
