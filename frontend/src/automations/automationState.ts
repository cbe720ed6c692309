// The automation side of the controller's application state, and the values derived from it.
import type { Automation, Conversation, ScheduleDraft } from "../client/records";

export interface ScheduleEditorState {
  conversationId: string;
  automationId?: string;
  draft: ScheduleDraft;
}

export interface AutomationState {
  automations: Automation[];
  /** A load has settled at least once, successfully or not. */
  automationsLoaded: boolean;
  automationsError: string;
  loadGeneration: number;
  /** Mirror of the runner's own set: ids whose page-started run has not ended (at most two). */
  runsInProgress: string[];
  runnerTick: number;
  scheduleEditor: ScheduleEditorState | null;
  /** The element that had focus when the editor opened. */
  editorFocus: HTMLElement | null;
}

export const initialAutomationState = (): AutomationState => ({
  automations: [],
  automationsLoaded: false,
  automationsError: "",
  loadGeneration: 0,
  runsInProgress: [],
  runnerTick: 0,
  scheduleEditor: null,
  editorFocus: null,
});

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

/** The first automation bound to `conversationId` (the backend allows one per conversation). */
export function automationOfConversation(automations: Automation[], conversationId: string): Automation | null {
  return automations.find((automation) => automationConversationId(automation) === conversationId) ?? null;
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

export function activeConversation(conversations: Conversation[], activeId: string): Conversation | undefined {
  return conversations.find((conversation) => conversation.id === activeId) ?? conversations[0];
}
