import type { AgentId, Conversation, NativeSessionSummary, RuntimeStatus } from "../client/records";

export type ViewId = "chat" | "wallets" | "plugins" | "skills" | "automations" | "activity" | "settings";

export interface SidebarProps {
  view: string;
  setView: (view: ViewId) => void;
  conversations: Conversation[];
  nativeSessions: NativeSessionSummary[];
  runningIds: ReadonlySet<string>;
  activeId: string;
  openConversation: (id: string) => void;
  beginRename: (id: string, trigger: HTMLElement | null) => void;
  askRemoveConversation: (id: string, trigger: HTMLElement | null) => void;
  openNativeSession: (summary: NativeSessionSummary) => void;
  createConversation: (backend?: AgentId) => void;
  runtimes: RuntimeStatus[];
}

export function Sidebar(_props: SidebarProps) {
  return <aside className="sidebar" data-testid="sidebar" />;
}
