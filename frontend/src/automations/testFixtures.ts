// Small records for the automation tests.
import type { Automation, Conversation } from "../client/records";

export const PAST = "2026-03-01T12:00:00.000Z";
export const NOW = Date.parse("2026-03-01T12:05:00.000Z");

export function automation(overrides: Partial<Automation> = {}): Automation {
  return {
    id: "a1",
    conversationId: "c1",
    name: "Morning check",
    prompt: "Check my portfolio",
    cron: "0 9 * * *",
    backend: "claude",
    model: "sonnet",
    effort: "medium",
    enabled: true,
    notify: false,
    createdAt: "2026-01-01T00:00:00.000Z",
    recentRuns: [],
    nextRun: PAST,
    ...overrides,
  };
}

export function conversation(overrides: Partial<Conversation> = {}): Conversation {
  return {
    id: "c1",
    title: "Portfolio",
    backend: "claude",
    messages: [],
    updatedAt: 1,
    effort: "medium",
    ...overrides,
  };
}
