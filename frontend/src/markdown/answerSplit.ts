// An answer's blocks, one top-level node of the parser each, found as the text grows: each split the store is asked
// for reads from where the parser must begin to read the last node found so far as it reads it (see `splitSource`),
// so a longer answer costs what it adds. A text that runs far ahead is also read ahead by the workers side by side
// (see `readAhead`). A finished answer is read whole, its tree shared out among its blocks: the standard reading by
// construction. Up to the store's `wholeLimit` its blocks wait for that read; a longer one is drawn from its splits
// meanwhile, and the blocks drawn that read as in the whole text stay when it comes, the others give way. Only when
// that read fails do the splits' blocks stand: those whose text may name a definition of the answer get keys that
// parse them with those definitions, and footnotes are numbered across it.
import {
  aheadKey,
  blockKey,
  lineStart,
  nextLine,
  NO_SPLIT,
  foldLabel,
  resolvedKey,
  sectionKey,
  splitKey,
  SPLIT_SPAN,
  SPLIT_WINDOW,
  type BlockTree,
  type Defines,
  type Part,
  type Split,
  wholeKey,
} from "./blockTree";
import type { BlockTrees } from "./blockTrees";

/** A block's footnote references numbered in the answer: each identifier's number, and how often it was cited in
 * the blocks before. */
export interface FootnoteStart {
  numbers: Map<string, number>;
  before: Map<string, number>;
}

/** A block of the answer as it is drawn. */
export interface Item {
  text: string;
  /** Where it begins in the answer's text, and where the parser reads it from. */
  start: number;
  from: number;
  /** Its store key; `keyOf` gives the key of a head of its text. */
  key: string;
  keyOf: (text: string) => string;
  footnotes?: FootnoteStart;
  /** What is read around it. */
  part: Part;
  /** One node of the parser (a long one folds); else text not split yet, which shows its first lines. */
  node: boolean;
  /** Its tree under `key`, when the split that found it read it. */
  tree?: BlockTree;
  /** `tree` is its share of the answer read whole: drawn as it is, never kept under its key. */
  whole?: boolean;
}

/** Blocks in a group: a long answer's page holds few boxes for the engine to track. */
export const GROUP_SIZE = 64;

export interface AnswerSplit {
  generation: number;
  /** The text last read. */
  text: string;
  /** The blocks found final, and what each defines. */
  items: Item[];
  defines: (Defines | undefined)[];
  /** The finished text has been read whole, or that read failed (the blocks read on then); its footnote section. */
  whole?: "read" | "failed";
  section?: BlockTree;
  /** The blocks were replaced by those of the text read whole, since the last draw. */
  replaced: boolean;
  /** Where the open node begins, and how far it is known to reach. */
  open: number;
  reach: number;
  asked?: Asked;
  /** Splits read ahead, side by side with the one asked for, in the order of the text. */
  ahead: (Asked & { result: Split | undefined })[];
  /** The whole of a finished text is split. */
  done: boolean;
  /** A split read on the page stopped for this draw and goes on in the next. */
  more: boolean;
  /** Once the blocks of the finished text have their keys: those that may cite a footnote, and the answer's
   * definition blocks when it defines a footnote. */
  finished?: { citing: [number, string][]; sectionDefinitions: string[] | undefined };
  groups: ({ to: number; starts: Map<number, FootnoteStart> | undefined; items: readonly Item[] } | undefined)[];
  tail?: Item;
  footnotes?: { ready: number; starts: Map<number, FootnoteStart> | undefined; section: string | undefined };
}

/** A split asked for, and the text it reads: `length` from `from`, the end of the answer when `final`. */
type Asked = { key: string; from: number; length: number; final: boolean };

export function freshSplit(generation: number): AnswerSplit {
  return {
    generation,
    text: "",
    items: [],
    defines: [],
    replaced: false,
    open: 0,
    reach: 0,
    ahead: [],
    done: false,
    more: false,
    groups: [],
  };
}

/** Whether `split` can go on with `text` (the text it read, or a longer one while the answer streams). */
export function continues(split: AnswerSplit, text: string, final: boolean): boolean {
  return text.startsWith(split.text) && (!split.done || (final && text.length === split.text.length));
}

/** Where the last whole line of a growing `text` ends: a CR at its end may be the first half of a CRLF. */
const wholeLines = (text: string) =>
  lineStart(text, text.charCodeAt(text.length - 1) === 13 ? text.length - 1 : text.length);

function plainItem(part: Part, start: number, node: boolean): Item {
  let key: string | undefined;
  return {
    text: part.text,
    start,
    from: start - part.context.length,
    // Written when asked for: the open text of a long answer is drawn by its head's key only.
    get key() {
      return (key ??= blockKey(part));
    },
    keyOf: (head) => blockKey({ context: part.context, text: head, next: "" }),
    part,
    node,
  };
}

/** Where the open node is read from: where the last block found is. */
const openFrom = (split: AnswerSplit) => split.items.at(-1)?.from ?? split.open;

/** The most text read before the open text where it is drawn before its split: it stands there only meanwhile. */
const OPEN_CONTEXT = 4096;

/** Splits read on the page in one draw, when no worker parses. */
const ROUNDS = 16;

/** Whether a block drawn from a split reads as `whole`, the block of the text read whole in its place: it may then
 * stay as it is drawn. */
export type Agrees = (drawn: Item, whole: Item) => boolean;

/** A tree of the finished text read whole before, and where to keep one read now. */
export interface WholeMemo {
  read: BlockTree | undefined;
  keep(tree: BlockTree): void;
}

/** Reads what the store has split of `text` since the last call and asks for the rest; `final` when no more text
 * comes. Returns the keys it waits for. */
export function advance(
  split: AnswerSplit,
  text: string,
  final: boolean,
  trees: BlockTrees,
  agrees: Agrees = () => false,
  memo?: WholeMemo,
): string[] {
  split.text = text;
  if (!final || split.whole !== undefined) return readSplits(split, text, final, trees);
  const waits = readWhole(split, trees, agrees, memo);
  if (split.whole === "read") return [];
  if (split.whole === "failed") return readSplits(split, text, final, trees);
  // A short answer's blocks wait for it; a long one's splits are drawn meanwhile.
  return text.length <= trees.wholeLimit ? waits : [...readSplits(split, text, final, trees), ...waits];
}

function readSplits(split: AnswerSplit, text: string, final: boolean, trees: BlockTrees): string[] {
  for (let round = 0; ; round++) {
    const asked = split.asked;
    if (asked) {
      const tree: BlockTree | undefined = trees.take(asked.key);
      if (!tree) return [asked.key];
      split.asked = undefined;
      take(split, tree.data?.split ?? NO_SPLIT, asked);
    }
    const limit = final ? text.length : wholeLines(text);
    const ahead = takeAhead(split, trees);
    const known = final ? split.done : limit <= split.reach;
    if (!known) readAhead(split, text, limit, final, trees);
    if (ahead) return [ahead];
    if (known) break;
    if (round >= ROUNDS) {
      split.more = true;
      return [];
    }
    // The last block found is read again before the open text, from where it is read.
    const from = openFrom(split);
    const end = Math.min(limit, nextLine(text, split.reach + SPLIT_WINDOW));
    // A window that stops short of a final text's end is read as text that goes on.
    const whole = final && end === text.length;
    const key = splitKey(text.slice(from, end), split.open - from, whole, split.reach - from);
    split.asked = { key, from, length: end - from, final: whole };
    // A worker reads it, even one still loading: a long text's split read on the page would hold the page.
    if ((trees.prefetch(key, true) ? trees.peek(key) : trees.get(key)) === undefined) return [key];
  }
  if (final && split.done && !split.finished) finish(split);
  return [];
}

/** Reads the finished text whole (a worker parses it, even one still loading; the page only when none can start),
 * unless `memo` has it read, and puts its blocks in place of those found so far, keeping those that `agrees` with.
 * Returns the key it waits for. */
function readWhole(split: AnswerSplit, trees: BlockTrees, agrees: Agrees, memo: WholeMemo | undefined): string[] {
  const key = wholeKey(split.text);
  const known = memo?.read;
  const tree = known ?? trees.take(key) ?? (trees.prefetch(key, true) ? undefined : (trees.get(key), trees.take(key)));
  if (!tree) return [key];
  const result = tree.data?.split;
  split.whole = result?.trees ? "read" : "failed";
  if (!result?.trees) return [];
  if (!known) memo?.keep(tree);
  let at = 0;
  const items = result.blocks.map(([start, end], i) => {
    const item: Item = {
      ...plainItem({ context: "", text: split.text.slice(start, end), next: "" }, start, true),
      tree: result.trees![i],
      whole: true,
    };
    while (at < split.items.length && split.items[at]!.start < start) at++;
    const drawn = split.items[at];
    return drawn?.start === start && drawn.text === item.text && agrees(drawn, item) ? drawn : item;
  });
  const length = split.text.length;
  Object.assign(split, { items, defines: result.defines, open: length, reach: length, ahead: [], done: true });
  Object.assign(split, { asked: undefined, tail: undefined, footnotes: undefined, groups: [], replaced: true });
  split.finished = { citing: [], sectionDefinitions: undefined };
  split.section = result.section;
  return [];
}

/** Splits read ahead at most at once. Each reads about SPLIT_SPAN of text, from a line this far before the end of the
 * one before it, so that the open node left by one is likely to begin in the text the next read. */
const AHEAD = 4;
const AHEAD_OVERLAP = 4096;

/** When the text runs far past what is known (an answer that came at once), asks workers for splits of the text
 * ahead, each from a line that may lie inside a node: the parse is read side by side instead of a split at a time. */
function readAhead(split: AnswerSplit, text: string, limit: number, final: boolean, trees: BlockTrees) {
  for (let last = split.ahead.at(-1); split.ahead.length < AHEAD; last = split.ahead.at(-1)) {
    const from = nextLine(text, (last ? last.from + last.length : split.open + SPLIT_SPAN) - AHEAD_OVERLAP);
    const end = Math.min(limit, nextLine(text, from + SPLIT_SPAN - AHEAD_OVERLAP));
    const whole = final && end === text.length;
    if (end <= from || (end - from < SPLIT_SPAN - AHEAD_OVERLAP && !whole)) return;
    const key = aheadKey(text.slice(from, end), whole);
    // Only a worker reads ahead, even one still loading.
    if (!trees.prefetch(key, true)) return;
    split.ahead.push({ key, from, length: end - from, final: whole, result: undefined });
    if (whole) return;
  }
}

/** Takes the splits read ahead that the open node is found in, after a node of theirs: their nodes from the open
 * node on, when each of them reads as it does from a line after the split's first (see `Split.from`): what the split
 * began with does not matter to them. A split the open node is not found in is let go. Returns the key of the
 * one the open node lies in, while it is being read. */
function takeAhead(split: AnswerSplit, trees: BlockTrees): string | undefined {
  for (const one of split.ahead) one.result ??= trees.take(one.key)?.data?.split;
  while (split.ahead.length > 0) {
    const one = split.ahead[0]!;
    if (split.open < one.from) return undefined;
    const result = one.result;
    // Asked again when the store let it go unread; without a worker the answer's own split reads on.
    if (!result && split.open < one.from + one.length && trees.prefetch(one.key, true)) return one.key;
    split.ahead.shift();
    if (!result) continue;
    const at = result.blocks.findIndex(([start]) => one.from + start === split.open);
    if (at > 0 && result.from.slice(at).every((from) => from > 0)) take(split, result, one, at);
  }
  return undefined;
}

/** Takes the nodes of `result` from its `first` on. */
function take(split: AnswerSplit, result: Split, asked: Asked, first = 0) {
  for (let i = first; i < result.blocks.length; i++) {
    const [start, end] = result.blocks[i]!;
    const [from, to] = [asked.from + start, asked.from + end];
    const context = split.text.slice(asked.from + result.from[i]!, from);
    // The first two lines of the next node: a table's first line alone would read as a paragraph's.
    const next = split.text.slice(to, nextLine(split.text, nextLine(split.text, to)));
    const item = plainItem({ context, text: split.text.slice(from, to), next }, from, true);
    item.tree = result.trees?.[i];
    split.items.push(item);
    split.defines.push(result.defines[i]);
  }
  split.open = asked.from + result.open;
  split.reach = Math.max(split.open, asked.from + result.upTo);
  if (asked.final && result.upTo >= asked.length) split.done = true;
}

/** Gives the blocks that may name one of the answer's definitions keys that parse them with the definition blocks
 * that define what they may name, in the answer's order, so that the parser matches labels and takes the first. */
function finish(split: AnswerSplit) {
  const defining: number[] = [];
  split.defines.forEach((defines, i) => defines && defining.push(i));
  split.finished = { citing: [], sectionDefinitions: undefined };
  if (defining.length === 0) return;
  const labelsOf = (j: number) => [...split.defines[j]!.links, ...split.defines[j]!.notes];
  const labels = [...new Set(defining.flatMap(labelsOf))];
  const notes = new Set(defining.flatMap((i) => split.defines[i]!.notes));
  // The footnote section draws the definitions as the answer has them: each block with its context.
  const part = (j: number): string => split.items[j]!.part.context + split.items[j]!.text;
  split.items.forEach((item, i) => {
    if (!item.text.includes("[")) return;
    const folded = foldLabel(item.text);
    const named = new Set(labels.filter((label) => folded.includes(label)));
    if (named.size === 0) return;
    const definesNamed = (j: number) => labelsOf(j).some((label) => named.has(label));
    const before = defining.filter((j) => j < i && definesNamed(j));
    const definitions = [...before, ...defining.filter((j) => j > i && definesNamed(j))].map(
      (j) => split.defines[j]!.written,
    );
    const keyOf = (text: string) => resolvedKey(definitions, before.length, { ...item.part, text, next: "" });
    split.items[i] = { ...item, key: resolvedKey(definitions, before.length, item.part), keyOf, tree: undefined };
    if (item.text.includes("[^") && [...named].some((label) => notes.has(label)))
      split.finished!.citing.push([i, split.items[i]!.key]);
  });
  if (notes.size > 0) split.finished.sectionDefinitions = defining.map(part);
  split.groups = [];
}

/** The footnote numbering of a finished answer: where each citing block starts counting, and the key of the
 * footnote section once every citing block is parsed. */
export function footnoteCitations(split: AnswerSplit, trees: BlockTrees) {
  const finished = split.finished;
  if (!finished?.sectionDefinitions || finished.citing.length === 0) return { starts: undefined, section: undefined };
  const found = finished.citing.map(([, key]) => trees.peek(key) ?? trees.get(key));
  const ready = found.filter(Boolean).length;
  if (split.footnotes?.ready === ready) return split.footnotes;
  const numbers = new Map<string, number>();
  const counts = new Map<string, number>();
  const labels: string[] = [];
  const starts = new Map<number, FootnoteStart>();
  finished.citing.forEach(([index], i) => {
    const refs = found[i]?.data?.footnotes;
    if (!refs) return;
    starts.set(index, { numbers, before: new Map(counts) });
    for (const ref of refs) {
      if (!numbers.has(ref.id)) numbers.set(ref.id, numbers.size + 1);
      counts.set(ref.id, (counts.get(ref.id) ?? 0) + 1);
      labels.push(ref.id);
    }
  });
  const complete = ready === found.length && labels.length > 0;
  const section = complete ? sectionKey(finished.sectionDefinitions, labels) : undefined;
  return (split.footnotes = { ready, starts, section });
}

/** The first `count` blocks' share of group `group`, the same list while it does not change. */
export function groupItems(
  split: AnswerSplit,
  group: number,
  count: number,
  starts: Map<number, FootnoteStart> | undefined,
): readonly Item[] {
  const from = group * GROUP_SIZE;
  const to = Math.min(count, from + GROUP_SIZE);
  const cached = split.groups[group];
  if (cached && cached.to === to && cached.starts === starts) return cached.items;
  const items = split.items.slice(from, to).map((item, i) => {
    const footnotes = starts?.get(from + i);
    return footnotes ? { ...item, footnotes } : item;
  });
  split.groups[group] = { to, starts, items };
  return items;
}

/** The text after the last block found final, drawn as one block; past `limit` only its first lines show, and it
 * folds only when it is known to be one node. */
export function tailOf(split: AnswerSplit, limit: number): Item | undefined {
  if (split.open >= split.text.length) return undefined;
  const rest = split.text.slice(split.open);
  if (split.done && rest.trim() === "") return undefined;
  const node = rest.length <= limit || split.reach - split.open > limit;
  const kept = split.tail;
  if (kept?.text === rest && kept.start === split.open && kept.node === node) return kept;
  const from = openFrom(split);
  const context = split.open - from > OPEN_CONTEXT ? "" : split.text.slice(from, split.open);
  return (split.tail = plainItem({ context, text: rest, next: "" }, split.open, node));
}

/** The text from block `index` to `end`, drawn as one block in place of the blocks found there that are not drawn
 * yet. */
export function restAt(split: AnswerSplit, index: number, end: number): Item {
  const { start, from } = split.items[index]!;
  return plainItem(
    { context: split.text.slice(from, start), text: split.text.slice(start, end), next: "" },
    start,
    false,
  );
}
