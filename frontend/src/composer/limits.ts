import type { AgentId } from "../client/records";

/** The largest message text, in UTF-8 bytes, the composer holds for each agent. ChatGPT refuses a prompt over 1 MiB,
 * to which the application adds the attached files' paths; Claude's program takes more, but the window's text field
 * lays out its whole text on every change, and a paste or send of a draft this size already takes seconds. */
const MESSAGE_LIMITS: Record<AgentId, number> = {
  claude: 1_000_000,
  codex: 1_000_000,
};

export function messageLimit(agent: AgentId): number {
  return MESSAGE_LIMITS[agent] ?? Math.min(...Object.values(MESSAGE_LIMITS));
}

/** A limit as the user reads it: "1 MB", "500 KB". */
export function limitLabel(bytes: number): string {
  return bytes >= 1_000_000 ? `${bytes / 1_000_000} MB` : `${Math.floor(bytes / 1_000)} KB`;
}

/** The length of `text` in UTF-8 bytes, as the agents count it; a lone surrogate counts as its replacement. */
export function textBytes(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) continue;
    if (code < 0x800) bytes += 1;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      // A pair is two units for four bytes.
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 2;
        i++;
      } else bytes += 2;
    } else bytes += 2;
  }
  return bytes;
}

/** The draft's size once `inserted` replaces its text from `start` to `end`. */
export function sizeAfterInsert(draft: string, draftBytes: number, start: number, end: number, inserted: string) {
  const replaced = end > start ? textBytes(draft.slice(start, end)) : 0;
  return draftBytes - replaced + textBytes(inserted);
}

/** Whether an insertion must be refused: it makes the draft larger, and larger than the limit. A draft already over
 * the limit (stored before, or held for another agent) can still be shortened. */
export function refusesInsert(draftBytes: number, after: number, limit: number): boolean {
  return after > limit && after > draftBytes;
}
