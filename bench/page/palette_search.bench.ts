// @vitest-environment node
// Palette search over 1,000 conversations of 100,000 units each: the script time of one keystroke against the
// 180 ms debounce period. Run: cd frontend && npx vitest bench --run --root .. bench/page
import { bench, describe } from "vitest";
import { paletteItems, paletteQuery, SEARCH_DELAY_MS, type PaletteConversation } from "../../frontend/src/palette/paletteItems";

const WORDS = ["invoice", "wallet", "schedule", "report", "transfer", "balance", "update", "review", "budget", "plan"];

function text(seed: number, units: number): string {
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < units; i++) {
    const word = WORDS[(seed * 7 + i * 13) % WORDS.length]!;
    parts.push(word);
    length += word.length + 1;
  }
  return parts.join(" ").slice(0, units);
}

const conversations: PaletteConversation[] = Array.from({ length: 1000 }, (_, i) => ({
  id: `c${i}`,
  title: `Conversation ${i}`,
  backend: i % 2 ? "claude" : "codex",
  searchText: text(i, 100_000),
}));
// The needle sits in the last conversation's text, near its end.
conversations[999]!.searchText = conversations[999]!.searchText.slice(0, 99_000) + " passport renewal " + conversations[999]!.searchText.slice(99_018);

const ops = { setView() {}, createConversation() {}, openConversation() {}, openNativeSession() {} };
const sources = { conversations, nativeSessions: [], activity: [], searchResults: [], hiddenSessions: [] };
const search = (query: string) => paletteItems(sources, paletteQuery(query), ops);

function measure(label: string, queries: string[]) {
  const start = performance.now();
  for (const query of queries) search(query);
  const perKeystroke = (performance.now() - start) / queries.length;
  console.log(`${label}: ${perKeystroke.toFixed(1)} ms per keystroke, ${(perKeystroke / SEARCH_DELAY_MS).toFixed(3)} of the ${SEARCH_DELAY_MS} ms debounce`);
}

measure("first keystroke after opening (lower-cases every text)", ["p"]);
measure("same again", ["p"]);
measure("typing on", ["pa", "pas", "pass", "passp", "passpo", "passpor", "passport", "passport r", "passport re"]);

describe("palette search, 1,000 × 100,000 units", () => {
  bench("one keystroke", () => void search("passport"), { time: 2000 });
});
