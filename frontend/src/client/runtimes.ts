// Readiness predicates over the runtime list of the last probe.
import { agentFor } from "./agents";
import type { AgentId, Conversation, RuntimeStatus } from "./records";

const entry = (runtimes: readonly RuntimeStatus[], id: string) => runtimes.find((runtime) => runtime.id === id);

/** The product account can sign: its entry is installed, authenticated and `canSign` is exactly true. */
export function isSigningReady(runtimes: readonly RuntimeStatus[]): boolean {
  const brisal = entry(runtimes, "brisal");
  return !!brisal && brisal.installed && brisal.authenticated && brisal.canSign === true;
}

export function isBrisalSignedOut(runtimes: readonly RuntimeStatus[]): boolean {
  const brisal = entry(runtimes, "brisal");
  return !!brisal && !brisal.authenticated && brisal.canSign !== true;
}

export function isAgentReady(runtimes: readonly RuntimeStatus[], id: string): boolean {
  const runtime = entry(runtimes, id);
  return !!runtime && runtime.installed && runtime.authenticated;
}

/** Some runtime other than the product's is installed and signed in. */
export function hasReadyAgent(runtimes: readonly RuntimeStatus[]): boolean {
  return runtimes.some((runtime) => runtime.id !== "brisal" && runtime.installed && runtime.authenticated);
}

/** `backend` when it is signed in, else the first other signed-in agent, else `backend` unchanged. */
export function preferredBackend(runtimes: readonly RuntimeStatus[], backend: AgentId): AgentId {
  if (isAgentReady(runtimes, backend)) return backend;
  const other = runtimes.find((runtime) => runtime.id !== "brisal" && runtime.installed && runtime.authenticated);
  return (other?.id as AgentId | undefined) ?? backend;
}

/** Conversations that have not begun (no messages, session or automation) move to a signed-in agent. */
export function reassignEmptyConversations(
  conversations: Conversation[],
  runtimes: readonly RuntimeStatus[],
): Conversation[] {
  let changed = false;
  const next = conversations.map((conversation) => {
    if (conversation.messages.length > 0 || conversation.sessionId || conversation.automationId) return conversation;
    const backend = preferredBackend(runtimes, conversation.backend);
    if (backend === conversation.backend) return conversation;
    changed = true;
    return { ...conversation, backend };
  });
  return changed ? next : conversations;
}

/** "Claude" or "ChatGPT"; Claude for an unknown id. */
export const agentLabel = (id: unknown): string => agentFor(id).label;
