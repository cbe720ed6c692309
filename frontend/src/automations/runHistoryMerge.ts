// Brings conversations up to date with the recorded runs of their automations.
import type { Automation, AutomationRunRecord, Conversation, ConversationMessage } from "../client/records";
import { automationConversationId } from "./automationState";

export const RUN_WITHOUT_RESPONSE = "This scheduled message finished without a saved response.";

const runKey = (automation: Automation, run: AutomationRunRecord) => run.turnId || `${automation.id}:${run.at}`;

function mergeOne(
  conversations: Conversation[],
  automation: Automation,
  now: number,
  applying: ReadonlySet<string>,
): Conversation[] {
  const conversationId = automationConversationId(automation);
  const index = conversations.findIndex((conversation) => conversation.id === conversationId);
  const existing = index >= 0 ? conversations[index] : undefined;
  const runs = automation.recentRuns ?? [];

  let patched = false;
  const messages = (existing?.messages ?? []).map((message): ConversationMessage => {
    if (message.status !== "streaming" || !message.scheduleRunId || applying.has(message.scheduleRunId)) return message;
    const run = runs.find(
      (candidate) => candidate.turnId === message.scheduleRunId && (candidate.status as string) !== "running",
    );
    if (!run) return message;
    patched = true;
    return { ...message, text: run.output || message.text, status: run.status === "error" ? "error" : "complete" };
  });

  const known = new Set(messages.map((message) => message.scheduleRunId).filter(Boolean));
  const added: ConversationMessage[] = [];
  for (const run of runs) {
    const key = runKey(automation, run);
    if (known.has(key)) continue;
    known.add(key);
    added.push({
      id: `scheduled:${run.turnId || run.at}`,
      scheduleRunId: key,
      scheduleActionId: automation.id,
      role: "assistant",
      text: run.output || RUN_WITHOUT_RESPONSE,
      status: run.status === "error" ? "error" : "complete",
    });
  }

  if (
    existing &&
    !patched &&
    added.length === 0 &&
    existing.automationId === automation.id &&
    (existing.sessionId || !automation.sessionId)
  ) {
    return conversations;
  }

  const rebuilt: Conversation = {
    ...existing,
    id: conversationId,
    automationId: automation.id,
    title: existing?.title || automation.name,
    backend: existing?.backend || automation.backend,
    effort: existing?.effort || automation.effort || "medium",
    messages: [...messages, ...added],
    updatedAt: existing?.updatedAt ?? now,
  };
  const session = existing?.sessionId || automation.sessionId;
  if (session) rebuilt.sessionId = session;
  if (!existing) return [rebuilt, ...conversations];
  const next = conversations.slice();
  next[index] = rebuilt;
  return next;
}

/**
 * The conversations with each automation's recorded runs merged in, in list order. Returns the same array
 * when nothing changed, so callers can tell a no-op from an update. Never marks a conversation unread. The
 * message of a run whose turn the page applies (`applying`, by turn id) is left to that turn.
 */
export function mergeRunHistory(
  conversations: Conversation[],
  automations: Automation[],
  now = Date.now(),
  applying: ReadonlySet<string> = new Set(),
) {
  return automations.reduce((list, automation) => mergeOne(list, automation, now, applying), conversations);
}
