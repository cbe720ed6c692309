import type { AgentId, RuntimeStatus } from "../../client/records";
import type { Updater } from "../../updates/Updater";
import type { ProbeRefresh, RecordActivity } from "../types";

export interface SettingsViewProps {
  signOutBrisal: () => Promise<void>;
  updater: Updater;
  openAutomations: () => void;
  checking: boolean;
  failed: boolean;
  refresh: ProbeRefresh;
  runtimes: RuntimeStatus[];
  record: RecordActivity;
  openSignIn: (backend: AgentId) => void;
  help: () => void;
  chatNotifications: boolean;
  /** Asks for notification permission first when switching on; fails without it. */
  updateChatNotifications: (enabled: boolean) => Promise<void>;
  onSignedOut: () => void;
}

export function SettingsView(_props: SettingsViewProps) {
  return <section data-testid="settings-view" />;
}
