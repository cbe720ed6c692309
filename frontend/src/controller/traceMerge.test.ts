import { describe, expect, it } from "vitest";
import type { ConversationMessage, TracePart } from "../client/records";
import { mergeTracePart } from "./traceMerge";

const message = (parts?: TracePart[]): ConversationMessage => ({
  id: "m",
  role: "assistant",
  text: "",
  status: "streaming",
  parts,
});
const tool = (id: string, text: string): TracePart => ({ id, kind: "tool", text });

describe("mergeTracePart", () => {
  it("joins thinking up to 20,000 units, then marks the cut once and adds nothing more", () => {
    let m = mergeTracePart(message(), { kind: "thinking", text: "a".repeat(15_000) });
    m = mergeTracePart(m, { kind: "thinking", text: "b".repeat(10_000) });
    expect(m.parts).toHaveLength(1);
    expect(m.parts![0]!.text).toBe("a".repeat(15_000) + "b".repeat(5_000) + "…");
    const third = mergeTracePart(m, { kind: "thinking", text: "c" });
    expect(third).toBe(m);
  });

  it("cuts one thinking event of 25,000 units to 20,000 units and an ellipsis", () => {
    const first = mergeTracePart(message(), { kind: "thinking", text: "x" });
    const m = mergeTracePart(first, { kind: "thinking", text: "y".repeat(25_000) });
    expect(m.parts![0]!.text).toBe("x" + "y".repeat(19_999) + "…");
  });

  it("drops a tool step repeating the last tool part", () => {
    const m = message([tool("1", "ls")]);
    expect(mergeTracePart(m, { kind: "tool", text: "ls" })).toBe(m);
  });

  it("replaces a known part in place even after later parts, without copying the original", () => {
    const original = [tool("1", "npm"), { id: "2", kind: "thinking" as const, text: "hm" }];
    const m = message(original);
    const merged = mergeTracePart(m, { kind: "tool", text: "npm test", partId: "1" });
    expect(merged.parts).toEqual([tool("1", "npm test"), original[1]]);
    expect(original[0]!.text).toBe("npm");
  });

  it("appends a new part with the event's id, cut to 20,000 units without splitting an emoji", () => {
    const text = "a".repeat(19_999) + "😀";
    const m = mergeTracePart(message(), { kind: "tool", text, partId: "p" });
    expect(m.parts).toEqual([tool("p", "a".repeat(19_999))]);
  });

  it("keeps the last 100 parts", () => {
    const parts = Array.from({ length: 100 }, (_, i) => tool(String(i), `step ${i}`));
    const m = mergeTracePart(message(parts), { kind: "tool", text: "step 100" });
    expect(m.parts).toHaveLength(100);
    expect(m.parts![0]!.id).toBe("1");
    expect(m.parts![99]!.text).toBe("step 100");
  });

  it.each([
    ["text", { kind: "text" as const, text: "hi" }],
    ["an empty tool text", { kind: "tool" as const, text: "" }],
    ["no text", { kind: "thinking" as const }],
  ])("leaves the message unchanged for %s", (_name, event) => {
    const m = message();
    expect(mergeTracePart(m, event)).toBe(m);
  });
});
