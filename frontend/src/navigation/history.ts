// Back and forward history of {view, active conversation}: at most HISTORY_LIMIT entries, kept in memory only.
import type { Conversation, NavigationEntry } from "../client/records";

export const HISTORY_LIMIT = 100;

export interface NavigationHistory {
  entries: NavigationEntry[];
  position: number;
}

export function startHistory(activeId: string, view = "chat"): NavigationHistory {
  return { entries: [{ view, activeId }], position: 0 };
}

const sameEntry = (a: NavigationEntry | undefined, b: NavigationEntry) =>
  !!a && a.view === b.view && a.activeId === b.activeId;

/**
 * The history after a change from `before` to `after` that no history step made: the entries after the
 * position are dropped and `after` appended when it differs from the current entry. Returns `history` itself
 * when nothing is recorded.
 */
export function recordChange(
  history: NavigationHistory,
  before: NavigationEntry,
  after: NavigationEntry,
  limit = HISTORY_LIMIT,
): NavigationHistory {
  if (sameEntry(before, after) || sameEntry(history.entries[history.position], after)) return history;
  const entries = [...history.entries.slice(0, history.position + 1), { view: after.view, activeId: after.activeId }];
  const kept = entries.length > limit ? entries.slice(entries.length - limit) : entries;
  return { entries: kept, position: kept.length - 1 };
}

export interface HistoryStep {
  history: NavigationHistory;
  view: string;
  activeId: string;
}

/**
 * Where `step` (−1 back, +1 forward) leads: the entry's view and its conversation, or the first conversation
 * when that one is gone. Undefined when there is no entry there.
 */
export function historyStep(
  history: NavigationHistory,
  step: number,
  conversations: readonly Conversation[],
): HistoryStep | undefined {
  const position = history.position + step;
  const entry = history.entries[position];
  if (!entry) return undefined;
  const exists = conversations.some((conversation) => conversation.id === entry.activeId);
  const activeId = exists ? entry.activeId : (conversations[0]?.id ?? entry.activeId);
  return { history: { entries: history.entries, position }, view: entry.view, activeId };
}
