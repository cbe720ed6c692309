// The order in which an opened conversation's messages are drawn: its last messages first, then the earlier ones
// a batch at a time, nearest the end first. Each batch is a few tens of thousands of characters, so that drawing it
// (and the trees that arrive for it) costs the page no long stop.
import type { ConversationMessage } from "../client/records";

/** Characters drawn when the conversation opens: its last messages up to this, at least OPENING_LEAST of them. */
export const OPENING_CHARS = 48_000;
export const OPENING_LEAST = 2;
/** Characters a later batch adds, at least one message. */
export const BATCH_CHARS = 32_000;
/** What a message weighs beyond its text: its box, its controls. */
const MESSAGE_BASE = 256;

export const messageWeight = (message: ConversationMessage) => message.text.length + MESSAGE_BASE;

/** Where the messages drawn at first begin: the last ones whose weights add up to `budget`, at least `least`. */
export function openingStart(weights: readonly number[], budget = OPENING_CHARS, least = OPENING_LEAST): number {
  let start = weights.length;
  let total = 0;
  while (start > 0) {
    const next = total + weights[start - 1]!;
    if (next > budget && weights.length - start >= least) break;
    total = next;
    start--;
  }
  return start;
}

/** Where the drawn messages begin once the batch before `start` is added: at least one message, then as many as
 * fit in `budget`. */
export function earlierStart(weights: readonly number[], start: number, budget = BATCH_CHARS): number {
  let at = Math.min(start, weights.length);
  if (at <= 0) return 0;
  let total = weights[--at]!;
  while (at > 0 && total + weights[at - 1]! <= budget) total += weights[--at]!;
  return at;
}
