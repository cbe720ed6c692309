import type { AgentId, Conversation } from "./records";
import { newId } from "./ids";

export interface AgentDescriptor {
  id: AgentId;
  label: string;
  shortcut: string;
  keywords: string;
  defaultModel?: string;
  iconUrl: string;
}

const svgImage = (body: string) =>
  `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">${body}</svg>`)}`;

// Claude: an eight-pointed burst.
const CLAUDE_MARK = svgImage(
  `<g fill="#D97757">${[0, 45, 90, 135]
    .map((angle) => `<rect x="10.6" y="2" width="2.8" height="20" rx="1.4" transform="rotate(${angle} 12 12)"/>`)
    .join("")}</g>`,
);

// ChatGPT: a ring of six petals.
const CHATGPT_MARK = svgImage(
  `<g fill="none" stroke="#171715" stroke-width="1.8">${[0, 60, 120, 180, 240, 300]
    .map((angle) => `<ellipse cx="12" cy="7.5" rx="3.2" ry="5" transform="rotate(${angle} 12 12)"/>`)
    .join("")}</g>`,
);

export const AGENTS: readonly AgentDescriptor[] = [
  {
    id: "claude",
    label: "Claude",
    shortcut: "1",
    keywords: "claude anthropic",
    defaultModel: "sonnet",
    iconUrl: CLAUDE_MARK,
  },
  { id: "codex", label: "ChatGPT", shortcut: "2", keywords: "chatgpt codex openai", iconUrl: CHATGPT_MARK },
];

export const DEFAULT_BACKEND: AgentId = "claude";
export const NEW_CHAT_ORDER: readonly AgentId[] = ["codex", "claude"];

/** The descriptor of `id`; Claude's for anything else. */
export function agentFor(id: unknown): AgentDescriptor {
  return AGENTS.find((agent) => agent.id === id) ?? AGENTS[0]!;
}

export function isAgentId(value: unknown): value is AgentId {
  return value === "claude" || value === "codex";
}

export function agentForShortcut(key: string): AgentId | undefined {
  return AGENTS.find((agent) => agent.shortcut === key)?.id;
}

export const NEW_CONVERSATION_TITLE = "New conversation";

export function newConversation(backend: AgentId = DEFAULT_BACKEND): Conversation {
  return { id: newId(), title: NEW_CONVERSATION_TITLE, backend, messages: [], updatedAt: Date.now(), effort: "medium" };
}
