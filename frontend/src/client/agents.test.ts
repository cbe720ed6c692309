import { describe, expect, it } from "vitest";
import { AGENTS, agentFor, agentForShortcut, isAgentId, newConversation } from "./agents";

describe("agent descriptors", () => {
  it("looks agents up by id, falling back to Claude, and by shortcut", () => {
    expect(AGENTS.map((agent) => [agent.id, agent.label, agent.shortcut, agent.defaultModel])).toEqual([
      ["claude", "Claude", "1", "sonnet"],
      ["codex", "ChatGPT", "2", undefined],
    ]);
    expect(agentFor("codex").label).toBe("ChatGPT");
    expect(agentFor("brisal").id).toBe("claude");
    expect(agentForShortcut("2")).toBe("codex");
    expect(agentForShortcut("3")).toBeUndefined();
    expect([isAgentId("claude"), isAgentId("codex"), isAgentId("Claude"), isAgentId(undefined)]).toEqual([
      true,
      true,
      false,
      false,
    ]);
  });

  it("makes a new conversation", () => {
    const conversation = newConversation("codex");
    expect(conversation).toMatchObject({ title: "New conversation", backend: "codex", messages: [], effort: "medium" });
    expect(conversation.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newConversation().backend).toBe("claude");
  });
});
