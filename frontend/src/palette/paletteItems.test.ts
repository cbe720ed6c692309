import { describe, expect, it } from "vitest";
import type { Conversation } from "../client/records";
import { memoSearchText, paletteItems, snippet, type PaletteSources } from "./paletteItems";

const ops = { setView() {}, createConversation() {}, openConversation() {}, openNativeSession() {} };
const sources = (extra: Partial<PaletteSources> = {}): PaletteSources => ({
  conversations: [],
  nativeSessions: [],
  activity: [],
  searchResults: [],
  hiddenSessions: [],
  ...extra,
});
const ids = (s: PaletteSources, q: string) => paletteItems(s, q, ops).map((item) => item.id);

describe("snippet", () => {
  const long = "word ".repeat(40) + "needle" + " tail".repeat(40);
  it.each([
    ["a match near the start", "The needle  is\nhere", "needle", "The needle is here"],
    ["no match starts at 0", "abc def", "zzz", "abc def"],
    ["a cut at both ends", long, "needle", "…" + long.trim().slice(200 - 42, 200 - 42 + 110) + "…"],
    [
      "a case-insensitive match",
      "x ".repeat(30) + "NeEdLe",
      "needle",
      "…" + ("x ".repeat(30) + "NeEdLe").slice(60 - 42),
    ],
    // "İ" grows when lower-cased; the match is still found where it is.
    [
      "a text whose length changes when lower-cased",
      "İ".repeat(50) + " needle",
      "needle",
      "…" + ("İ".repeat(50) + " needle").slice(51 - 42),
    ],
  ])("%s", (_, text, query, expected) => {
    expect(snippet(text, query)).toBe(expected);
  });

  it("never starts or ends inside an emoji", () => {
    const text = "😀".repeat(30) + "needle" + "😀".repeat(60);
    const cut = snippet(text, "needle");
    expect(cut.startsWith("…😀")).toBe(true);
    expect(cut).toBe(cut.toWellFormed());
  });
});

describe("palette items", () => {
  const chat = (id: string, title: string, searchText = "") => ({ id, title, backend: "claude" as const, searchText });

  it("lists the new-conversation items with Ctrl shortcuts, the fixed items, then conversations and histories", () => {
    const items = paletteItems(
      sources({
        conversations: [chat("a", "Trip")],
        nativeSessions: [{ id: "n", title: "Old", backend: "codex", updatedAt: 1, messageCount: 1 }],
      }),
      "",
      ops,
    );
    expect(items.map((item) => [item.id, item.label, item.detail])).toEqual([
      ["new-claude", "New conversation with Claude", "Ctrl+1"],
      ["new-codex", "New conversation with ChatGPT", "Ctrl+2"],
      ["vault", "Open Credentials", ""],
      ["plugins", "Open Plugins", ""],
      ["skills", "Open Skills", ""],
      ["automations", "Open Automations", ""],
      ["activity", "Open Activity", ""],
      ["settings", "Open Settings", "Ctrl+,"],
      ["conversation:a", "Trip", "Claude conversation"],
      ["native:codex:n", "Old", "ChatGPT conversation"],
    ]);
  });

  it("ranks labels that start with the query above those that only mention it", () => {
    const s = sources({ conversations: [chat("a", "Reopen the ticket"), chat("b", "Notes", "please open it")] });
    expect(ids(s, "open")).toEqual([
      "vault",
      "plugins",
      "skills",
      "automations",
      "activity",
      "settings",
      "conversation:a",
      "new-codex", // "openai" among its keywords
      "conversation:b",
    ]);
  });

  it.each([
    ["a query with pattern characters", "c++ (beta)", "Uses C++ (beta) builds"],
    ["a query in another case", "passport", "My PASSPORT expires"],
    ["a query across the keywords' blank before the text", "notes hello", "hello there"],
  ])("finds a conversation by %s", (_, query, text) => {
    expect(ids(sources({ conversations: [chat("a", "Notes", text)] }), query)).toEqual(["conversation:a"]);
  });

  it("shows at most 14 items", () => {
    const conversations = Array.from({ length: 30 }, (_, i) => chat(`${i}`, `Chat ${i}`));
    expect(ids(sources({ conversations }), "")).toHaveLength(14);
  });

  it("one character filters but neither lists activity nor search results", () => {
    const s = sources({
      activity: [{ id: "r", kind: "agent", title: "Started zyx", detail: "z", createdAt: 1 }],
      searchResults: [
        { id: "h", title: "z history", backend: "claude", updatedAt: 1, messageCount: 1, snippet: "z", role: "user" },
      ],
      conversations: [chat("a", "z marks")],
    });
    expect(ids(s, "z")).toEqual(["conversation:a"]);
    expect(ids(s, "zy")).toEqual(["activity:r", "native-search:claude:h"]);
  });

  it("gives a snippet for a conversation whose messages hold the query", () => {
    const body = "lorem ipsum ".repeat(10) + "the passport number is due" + " and more".repeat(20);
    const [item] = paletteItems(sources({ conversations: [chat("a", "Travel", body)] }), "passport", ops);
    expect(item!.detail).toBe(snippet(body, "passport"));
    expect(item!.detail.startsWith("…")).toBe(true);
    expect(item!.detail.endsWith("…")).toBe(true);
  });

  it("offers every search result, a phrase its title and snippet do not hold too, with a snippet around the match", () => {
    const found = (id: string, snippetText: string) => ({
      id,
      title: "Portfolio notes",
      backend: "claude" as const,
      updatedAt: 1,
      messageCount: 2,
      snippet: snippetText,
      role: "assistant",
    });
    const around = "…" + "word ".repeat(7) + "weekly rebalance plan" + " more".repeat(20) + "…";
    const items = paletteItems(
      sources({ searchResults: [found("around", around), found("elsewhere", "The first words of the answer")] }),
      "weekly rebalance",
      ops,
    );
    expect(items.map((item) => item.id)).toEqual(["native-search:claude:around", "native-search:claude:elsewhere"]);
    expect(items[0]!.detail).toBe(snippet(around, "weekly rebalance"));
    expect(items[0]!.detail).toContain("weekly rebalance plan");
  });

  it("leaves out search results that are hidden or already listed under a matching title", () => {
    const result = (id: string, title: string) => ({
      id,
      title,
      backend: "codex" as const,
      updatedAt: 1,
      messageCount: 1,
      snippet: "budget talk",
      role: "user",
    });
    const s = sources({
      nativeSessions: [
        { id: "listed", title: "Budget 2025", backend: "codex", updatedAt: 1, messageCount: 1 },
        { id: "other", title: "Misc", backend: "codex", updatedAt: 1, messageCount: 1 },
      ],
      hiddenSessions: ["codex:hidden"],
      searchResults: [
        result("listed", "Budget 2025"),
        result("other", "Misc"),
        result("hidden", "Gone"),
        result("new", "Fresh"),
      ],
    });
    expect(ids(s, "budget")).toEqual(["native:codex:listed", "native-search:codex:other", "native-search:codex:new"]);
  });
});

describe("search text, as the palette area reads it", () => {
  it("joins message and trace texts and keeps the last 100,000 units", () => {
    const conversation = {
      messages: [
        { id: "1", role: "user", text: "hello", status: "complete" },
        {
          id: "2",
          role: "assistant",
          text: "x".repeat(100_000),
          status: "complete",
          parts: [{ id: "p", kind: "tool", text: "ran" }],
        },
      ],
    } as Conversation;
    const text = memoSearchText(conversation);
    expect(text).toHaveLength(100_000);
    expect(text.endsWith("x\nran")).toBe(true);
    expect(memoSearchText({ ...conversation })).toBe(text);
    const longer = {
      messages: [...conversation.messages, { id: "3", role: "user", text: "more", status: "complete" }],
    };
    expect(memoSearchText(longer as Conversation).endsWith("ran\nmore")).toBe(true);
  });
});
