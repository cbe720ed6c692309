// Finished answers read whole, kept for the page's run so that an answer opened again is not read anew: by its
// message and its text (an answer whose text changed is read again), the most recently used kept while their texts
// add up to a bound.
import type { BlockTree } from "./blockTree";

/** Characters of answer text whose trees are kept: a tree takes some tens of bytes a character. */
export const WHOLE_READS_CHARS = 3_000_000;

export interface WholeReads {
  /** The tree of message `id` read whole, when it was read with this very text. */
  get(id: string, text: string): BlockTree | undefined;
  put(id: string, text: string, tree: BlockTree): void;
}

export function createWholeReads(limit = WHOLE_READS_CHARS): WholeReads {
  const kept = new Map<string, { text: string; tree: BlockTree }>();
  let total = 0;
  const drop = (id: string) => {
    const entry = kept.get(id);
    if (!entry) return;
    kept.delete(id);
    total -= entry.text.length;
  };
  return {
    get(id, text) {
      const entry = kept.get(id);
      if (!entry || entry.text !== text) return undefined;
      kept.delete(id);
      kept.set(id, entry);
      return entry.tree;
    },
    put(id, text, tree) {
      drop(id);
      if (text.length > limit) return;
      kept.set(id, { text, tree });
      total += text.length;
      for (const oldest of kept.keys()) {
        if (total <= limit) break;
        drop(oldest);
      }
    },
  };
}
