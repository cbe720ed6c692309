// Which due automations the page starts now.
import type { AgentId, Automation, Conversation, QueuedMessage } from "../client/records";
import { automationConversationId, isDue } from "./automationState";

export const MAX_RUNS_IN_PROGRESS = 2;
/** The same automation is not started again within this time. */
export const RESTART_SPACING_MS = 10_000;

export interface RunnerInput {
  automations: Automation[];
  conversations: Conversation[];
  /** Conversation id to the turn id of its running turn. */
  running: Readonly<Record<string, string>>;
  queue: QueuedMessage[];
  isSignedIn: (backend: AgentId) => boolean;
  inProgress: readonly string[];
  lastStart: Readonly<Record<string, number>>;
  now: number;
}

/** The automations to start, in list order, so that no more than two page-started runs are in progress. */
export function automationsToStart(input: RunnerInput): Automation[] {
  const picked: Automation[] = [];
  for (const automation of input.automations) {
    if (input.inProgress.length + picked.length >= MAX_RUNS_IN_PROGRESS) break;
    const last = input.lastStart[automation.id];
    if (last !== undefined && input.now - last < RESTART_SPACING_MS) continue;
    if (!isDue(automation, input.now) || input.inProgress.includes(automation.id)) continue;
    if (picked.some((other) => other.id === automation.id)) continue;
    const conversationId = automationConversationId(automation);
    if (!input.conversations.some((conversation) => conversation.id === conversationId)) continue;
    if (input.running[conversationId]) continue;
    if (input.queue.some((message) => message.conversationId === conversationId)) continue;
    if (!input.isSignedIn(automation.backend)) continue;
    picked.push(automation);
  }
  return picked;
}
