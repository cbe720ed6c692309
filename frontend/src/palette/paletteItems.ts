// The palette's items, their filter and ranking, and the snippets shown under matches.
import { AGENTS, agentFor } from "../client/agents";
import type {
  ActivityRecord,
  AgentId,
  Conversation,
  NativeSessionSearchResult,
  NativeSessionSummary,
} from "../client/records";
import { cutUnits, isLowSurrogate, keepLastUnits } from "../client/text";
import type { ViewId } from "../store/state";
import { shortcutLabel } from "../client/platform";

export const MAX_ITEMS = 14;
export const SEARCH_MIN_LENGTH = 2;
export const SEARCH_DELAY_MS = 180;
export const SEARCH_TEXT_UNITS = 100_000;
const SNIPPET_BEFORE = 42;
const SNIPPET_UNITS = 110;

export type PaletteIcon = "vault" | "plugins" | "skills" | "automations" | "activity" | "settings";

export interface PaletteItem {
  id: string;
  label: string;
  detail: string;
  keywords: string;
  icon?: PaletteIcon;
  backend?: AgentId;
  run(): void;
}

export interface PaletteConversation {
  id: string;
  title: string;
  backend: AgentId;
  searchText: string;
}

export interface PaletteOperations {
  setView(view: ViewId): void;
  createConversation(backend?: AgentId): void;
  openConversation(id: string): void;
  openNativeSession(summary: NativeSessionSummary): void;
}

export interface PaletteSources {
  conversations: readonly PaletteConversation[];
  nativeSessions: readonly NativeSessionSummary[];
  activity: readonly ActivityRecord[];
  searchResults: readonly NativeSessionSearchResult[];
  hiddenSessions: readonly string[];
}

const FIXED: readonly {
  id: string;
  label: string;
  detail: string;
  keywords: string;
  view: ViewId;
  icon: PaletteIcon;
}[] = [
  {
    id: "vault",
    label: "Open Credentials",
    detail: "",
    keywords: "wallet card secret credentials grants",
    view: "wallets",
    icon: "vault",
  },
  {
    id: "plugins",
    label: "Open Plugins",
    detail: "",
    keywords: "plugins capabilities tools",
    view: "plugins",
    icon: "plugins",
  },
  { id: "skills", label: "Open Skills", detail: "", keywords: "skills instructions", view: "skills", icon: "skills" },
  {
    id: "automations",
    label: "Open Automations",
    detail: "",
    keywords: "automation schedule cron",
    view: "automations",
    icon: "automations",
  },
  {
    id: "activity",
    label: "Open Activity",
    detail: "",
    keywords: "activity history requests",
    view: "activity",
    icon: "activity",
  },
  {
    id: "settings",
    label: "Open Settings",
    detail: shortcutLabel(","),
    keywords: "settings preferences runtimes",
    view: "settings",
    icon: "settings",
  },
];

/** The query as matched: trimmed and lower-cased. */
export const paletteQuery = (text: string) => text.trim().toLowerCase();

/** Where `query` (lower-case) starts in `text`, compared case-insensitively; −1 when absent. */
function findIgnoringCase(text: string, query: string): number {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower.indexOf(query);
  // Lower-casing changed the length (for example "İ"): compare in place so the index fits `text`.
  for (let i = 0; i + query.length <= text.length; i++) {
    if (text.slice(i, i + query.length).toLowerCase() === query) return i;
  }
  return -1;
}

/** About 110 units of `text` around the first match of `query`, with "…" at a cut end. */
export function snippet(text: string, query: string): string {
  const collapsed = text.replace(/\s+/g, " ").trim();
  const found = query === "" ? -1 : findIgnoringCase(collapsed, query);
  let start = found > SNIPPET_BEFORE ? found - SNIPPET_BEFORE : 0;
  if (start > 0 && isLowSurrogate(collapsed.charCodeAt(start))) start -= 1;
  const piece = cutUnits(collapsed.slice(start), SNIPPET_UNITS);
  return (start > 0 ? "…" : "") + piece + (start + piece.length < collapsed.length ? "…" : "");
}

/** A conversation's search text: all message and trace texts joined by line feeds, the last 100,000 units. */
function conversationSearchText(conversation: Conversation): string {
  const texts: string[] = [];
  for (const message of conversation.messages) {
    texts.push(message.text);
    for (const part of message.parts ?? []) texts.push(part.text);
  }
  return keepLastUnits(texts.join("\n"), SEARCH_TEXT_UNITS);
}

const searchTextCache = new WeakMap<Conversation["messages"], string>();

/** `conversationSearchText`, computed once per messages list. */
export function memoSearchText(conversation: Conversation): string {
  let text = searchTextCache.get(conversation.messages);
  if (text === undefined) {
    text = conversationSearchText(conversation);
    searchTextCache.set(conversation.messages, text);
  }
  return text;
}

interface Candidate {
  item: PaletteItem;
  /** Whether the item's label and keywords, joined by a blank, contain the query, compared case-insensitively. */
  matches(query: string, pattern: RegExp): boolean;
  /** Filled in for the items shown only: snippets of long texts cost too much for every candidate. */
  detail?: () => string;
}

const escapePattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** `query` (lower-case) as a case-insensitive pattern: scanning long texts this way copies nothing. */
export const queryPattern = (query: string) => new RegExp(escapePattern(query), "i");

const shortMatch = (haystack: string) => (query: string) => haystack.includes(query);
const foundBySearch = () => true;

/** A haystack of a short head and a long tail, matched without joining or lower-casing the tail. */
function headAndTailMatch(head: string, tail: string): Candidate["matches"] {
  const lowerHead = head.toLowerCase();
  return (query, pattern) =>
    lowerHead.includes(query) ||
    pattern.test(tail) ||
    (lowerHead + tail.slice(0, query.length).toLowerCase()).includes(query);
}

function candidates(sources: PaletteSources, query: string, ops: PaletteOperations): Candidate[] {
  const list: Candidate[] = [];
  const add = (item: PaletteItem, detail?: () => string, matches?: Candidate["matches"]) =>
    list.push({ item, matches: matches ?? shortMatch(`${item.label} ${item.keywords}`.toLowerCase()), detail });

  for (const agent of AGENTS) {
    add({
      id: `new-${agent.id}`,
      label: `New conversation with ${agent.label}`,
      detail: shortcutLabel(agent.shortcut),
      keywords: `new chat ${agent.keywords}`,
      backend: agent.id,
      run: () => ops.createConversation(agent.id),
    });
  }
  for (const fixed of FIXED) {
    add({ ...fixed, run: () => ops.setView(fixed.view) });
  }
  for (const conversation of sources.conversations) {
    const head = `${conversation.title} conversation ${conversation.backend} ${conversation.title} `;
    const plain = `${agentFor(conversation.backend).label} conversation`;
    const titleMatches = conversation.title.toLowerCase().includes(query);
    add(
      {
        id: `conversation:${conversation.id}`,
        label: conversation.title,
        detail: plain,
        keywords: head.slice(conversation.title.length + 1) + conversation.searchText,
        backend: conversation.backend,
        run: () => ops.openConversation(conversation.id),
      },
      query !== "" && !titleMatches ? () => snippet(conversation.searchText, query) : undefined,
      headAndTailMatch(head, conversation.searchText),
    );
  }
  for (const session of sources.nativeSessions) {
    add({
      id: `native:${session.backend}:${session.id}`,
      label: session.title,
      detail: `${agentFor(session.backend).label} conversation`,
      keywords: `provider session ${session.backend} ${session.title}`,
      backend: session.backend,
      run: () => ops.openNativeSession(session),
    });
  }
  if (query.length >= SEARCH_MIN_LENGTH) {
    for (const record of sources.activity) {
      add(
        {
          id: `activity:${record.id}`,
          label: record.title,
          detail: "",
          keywords: `activity ${record.kind} ${record.title} ${record.detail}`,
          icon: "activity",
          run: () => ops.setView("activity"),
        },
        () => snippet(record.detail, query),
      );
    }
    const hidden = new Set(sources.hiddenSessions);
    for (const result of sources.searchResults) {
      if (hidden.has(`${result.backend}:${result.id}`)) continue;
      const listed = sources.nativeSessions.some(
        (session) =>
          session.id === result.id && session.backend === result.backend && session.title.toLowerCase().includes(query),
      );
      if (listed) continue;
      const summary: NativeSessionSummary = {
        id: result.id,
        title: result.title,
        backend: result.backend,
        updatedAt: result.updatedAt,
        messageCount: result.messageCount,
      };
      add(
        {
          id: `native-search:${result.backend}:${result.id}`,
          label: result.title,
          detail: "",
          keywords: `provider session ${result.backend} ${result.title} ${result.snippet}`,
          backend: result.backend,
          run: () => ops.openNativeSession(summary),
        },
        () => snippet(result.snippet, query),
        // The history search found it for this query in texts the palette does not hold.
        foundBySearch,
      );
    }
  }
  return list;
}

const score = (label: string, query: string) => {
  const lower = label.toLowerCase();
  return lower.startsWith(query) ? 0 : lower.includes(query) ? 1 : 2;
};

/** The items shown for `query` (already trimmed and lower-cased): filtered, ranked, at most 14. */
export function paletteItems(sources: PaletteSources, query: string, ops: PaletteOperations): PaletteItem[] {
  let list = candidates(sources, query, ops);
  if (query !== "") {
    const pattern = queryPattern(query);
    list = list
      .filter((candidate) => candidate.matches(query, pattern))
      .map((candidate, index) => ({ candidate, index, rank: score(candidate.item.label, query) }))
      .sort((a, b) => a.rank - b.rank || a.index - b.index)
      .map(({ candidate }) => candidate);
  }
  return list.slice(0, MAX_ITEMS).map(({ item, detail }) => (detail ? { ...item, detail: detail() } : item));
}
