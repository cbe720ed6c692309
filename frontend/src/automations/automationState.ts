// Values derived from the automation side of the application state.
import type { Automation } from "../client/records";
import type { ScheduleEditorState } from "../store/state";

export const AUTOMATIONS_LOAD_ERROR = "Automations couldn’t be loaded. Try again.";

/** The conversation an automation belongs to: its `conversationId`, else its own id. */
export function automationConversationId(automation: Automation): string {
  return automation.conversationId || automation.id;
}

/** Enabled, not running, with a next run that is not later than `now`. */
export function isDue(automation: Automation, now: number): boolean {
  if (!automation.enabled || automation.lastStatus === "running" || !automation.nextRun) return false;
  const next = Date.parse(automation.nextRun);
  return Number.isFinite(next) && next <= now;
}

/** The automation the editor edits: its id and its conversation must both still match. */
export function editedAutomation(automations: Automation[], editor: ScheduleEditorState | null): Automation | null {
  if (!editor?.automationId) return null;
  return (
    automations.find(
      (automation) =>
        automation.id === editor.automationId && automationConversationId(automation) === editor.conversationId,
    ) ?? null
  );
}
