import type { AgentEvent, ConversationMessage, TracePart } from "../client/records";
import { newId } from "../client/ids";
import { cutUnits } from "../client/text";

export const TRACE_PART_LIMIT = 20_000;
export const TRACE_PARTS_KEPT = 100;
const ELLIPSIS = "…";

type TraceEvent = Pick<AgentEvent, "kind" | "text" | "partId">;

/** The message with one thinking or tool event folded into its trace; any other event leaves it unchanged. */
export function mergeTracePart(message: ConversationMessage, event: TraceEvent): ConversationMessage {
  if ((event.kind !== "thinking" && event.kind !== "tool") || !event.text) return message;
  const kind = event.kind;
  const text = event.text;
  const parts = message.parts ?? [];

  if (kind === "tool" && event.partId !== undefined) {
    const index = parts.findIndex((part) => part.id === event.partId);
    if (index >= 0) {
      const next = parts.slice();
      next[index] = { ...parts[index]!, text: cutUnits(text, TRACE_PART_LIMIT) };
      return { ...message, parts: next };
    }
  }

  const last = parts[parts.length - 1];
  let next: TracePart[];
  if (kind === "thinking" && last?.kind === "thinking") {
    if (last.text.length >= TRACE_PART_LIMIT) return message;
    const room = TRACE_PART_LIMIT - last.text.length;
    const added = text.length > room ? cutUnits(text, room) + ELLIPSIS : text;
    next = parts.slice(0, -1);
    next.push({ ...last, text: last.text + added });
  } else if (kind === "tool" && last?.kind === "tool" && last.text === text) {
    return message;
  } else {
    next = parts.concat({ id: event.partId ?? newId(), kind, text: cutUnits(text, TRACE_PART_LIMIT) });
  }
  if (next.length > TRACE_PARTS_KEPT) next = next.slice(next.length - TRACE_PARTS_KEPT);
  return { ...message, parts: next };
}
