// The sidebar's mixed list: the page's conversations and the agents' stored histories, newest first.
import type { AgentId, Conversation, NativeSessionSummary } from "../client/records";

export type SidebarEntry =
  | {
      kind: "local";
      key: string;
      id: string;
      title: string;
      backend: AgentId;
      updatedAt: number;
      conversation: Conversation;
    }
  | {
      kind: "native";
      key: string;
      id: string;
      title: string;
      backend: AgentId;
      updatedAt: number;
      session: NativeSessionSummary;
    };

export function sidebarEntries(
  conversations: readonly Conversation[],
  nativeSessions: readonly NativeSessionSummary[],
): SidebarEntry[] {
  const taken = new Set(
    conversations.filter((item) => item.sessionId).map((item) => `${item.backend}:${item.sessionId}`),
  );
  const entries: SidebarEntry[] = conversations.map((conversation) => ({
    kind: "local",
    key: `local:${conversation.backend}:${conversation.id}`,
    id: conversation.id,
    title: conversation.title,
    backend: conversation.backend,
    updatedAt: conversation.updatedAt,
    conversation,
  }));
  for (const session of nativeSessions) {
    if (taken.has(`${session.backend}:${session.id}`)) continue;
    entries.push({
      kind: "native",
      key: `native:${session.backend}:${session.id}`,
      id: session.id,
      title: session.title,
      backend: session.backend,
      updatedAt: session.updatedAt,
      session,
    });
  }
  return entries.sort((a, b) => b.updatedAt - a.updatedAt);
}

const sameShown = (a: Conversation, b: Conversation) =>
  a.id === b.id &&
  a.title === b.title &&
  a.backend === b.backend &&
  a.updatedAt === b.updatedAt &&
  a.sessionId === b.sessionId &&
  a.unread === b.unread;

/** A selector of the conversations as the sidebar shows them: the list it returned last, as long as no conversation
 * was added, removed, moved or changed in a field the sidebar reads, so that text streaming into an answer leaves
 * the sidebar still. */
export function sidebarConversations(): (list: readonly Conversation[]) => readonly Conversation[] {
  let last: readonly Conversation[] = [];
  return (list) => {
    if (list !== last && (list.length !== last.length || list.some((item, i) => !sameShown(item, last[i]!))))
      last = list;
    return last;
  };
}
