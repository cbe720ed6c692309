import type { ActivityRecord, AgentId, NativeSessionSummary } from "../client/records";
import type { ViewId } from "../sidebar/Sidebar";

export interface PaletteConversation {
  id: string;
  title: string;
  backend: AgentId;
  searchText: string;
}

export interface CommandPaletteProps {
  open: boolean;
  close: () => void;
  setView: (view: ViewId) => void;
  createConversation: (backend?: AgentId) => void;
  conversations: PaletteConversation[];
  activity: ActivityRecord[];
  nativeSessions: NativeSessionSummary[];
  hiddenSessions: string[];
  openConversation: (id: string) => void;
  openNativeSession: (summary: NativeSessionSummary) => void;
}

export function CommandPalette(_props: CommandPaletteProps) {
  return null;
}
