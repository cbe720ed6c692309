// Back and forward history of {view, active conversation}: at most HISTORY_LIMIT entries, kept in memory only.
import type { Conversation, NavigationEntry } from "../client/records";

export const HISTORY_LIMIT = 100;

export interface NavigationHistory {
  history: NavigationEntry[];
  historyIndex: number;
}

export function startHistory(activeId: string, view = "chat"): NavigationHistory {
  return { history: [{ view, activeId }], historyIndex: 0 };
}

const sameEntry = (a: NavigationEntry | undefined, b: NavigationEntry) =>
  !!a && a.view === b.view && a.activeId === b.activeId;

/**
 * The history after a change from `before` to `after` that no history step made: the entries after the
 * position are dropped and `after` appended when it differs from the current entry. Undefined when nothing is
 * recorded.
 */
export function recordChange(
  { history, historyIndex }: NavigationHistory,
  before: NavigationEntry,
  after: NavigationEntry,
  limit = HISTORY_LIMIT,
): NavigationHistory | undefined {
  if (sameEntry(before, after) || sameEntry(history[historyIndex], after)) return undefined;
  const entries = [...history.slice(0, historyIndex + 1), { view: after.view, activeId: after.activeId }];
  const kept = entries.length > limit ? entries.slice(entries.length - limit) : entries;
  return { history: kept, historyIndex: kept.length - 1 };
}

export interface HistoryStep {
  historyIndex: number;
  view: string;
  activeId: string;
}

/**
 * Where `step` (−1 back, +1 forward) leads: the entry's view and its conversation, or the first conversation
 * when that one is gone. Undefined when there is no entry there.
 */
export function historyStep(
  { history, historyIndex }: NavigationHistory,
  step: number,
  conversations: readonly Conversation[],
): HistoryStep | undefined {
  const position = historyIndex + step;
  const entry = history[position];
  if (!entry) return undefined;
  const exists = conversations.some((conversation) => conversation.id === entry.activeId);
  const activeId = exists ? entry.activeId : (conversations[0]?.id ?? entry.activeId);
  return { historyIndex: position, view: entry.view, activeId };
}
