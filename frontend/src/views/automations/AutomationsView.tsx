import type { ActionResult, Automation, ScheduleOperation } from "../../client/records";

export interface AutomationsViewProps {
  automations: Automation[];
  loaded: boolean;
  loadError: string;
  refresh: () => Promise<unknown>;
  open: (id: string) => void;
  start: (prompt: string, title: string) => void;
  manage: (automation: Automation, operation: ScheduleOperation) => Promise<ActionResult>;
  runningChatIds?: ReadonlySet<string>;
}

export function AutomationsView(_props: AutomationsViewProps) {
  return <section data-testid="automations-view" />;
}
