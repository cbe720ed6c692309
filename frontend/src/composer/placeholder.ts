import { PLACEHOLDERS } from "./texts";

/** The first placeholder shown for a conversation. */
export function placeholderIndex(id: string): number {
  let s = 0;
  // A character outside the basic plane counts by its first unit.
  for (const character of id) s = (Math.imul(s, 31) + character.charCodeAt(0)) >>> 0;
  return s % PLACEHOLDERS.length;
}
