// The page's store of parsed Markdown blocks. Sources are parsed by a worker when one can start, else at once on
// the page (also while a new worker loads, so that the first answer does not wait for it; a long read is left to
// the loading workers: see answerSplit); a tree is kept by its source text, the most recently used ones up
// to a limit. Those waiting for trees hear of them together on the stream's clock, in the frame that applies
// streamed text, so the page draws both in one pass; a few hundred a frame at most, so that a long answer's
// thousands of blocks are drawn over several frames.
import { streamFrame, type nextFrame } from "../kit/nextFrame";
import { isAheadKey, isSplitKey, isWholeKey, parseBlock, type BlockTree } from "./blockTree";

export interface ParseRequest {
  sources: string[];
}

export interface ParseReply {
  sources: string[];
  trees: BlockTree[];
}

/** What the store needs of a worker. */
export interface ParserWorker {
  postMessage(request: ParseRequest): void;
  onmessage: ((event: MessageEvent<ParseReply>) => void) | null;
  onerror: ((event: Event) => void) | null;
  terminate(): void;
}

export interface BlockTrees {
  /** The tree of `source` when it is known; else its parse is asked for and undefined returned. */
  get(source: string): BlockTree | undefined;
  /** The tree of `source` when it is known, asking for nothing. */
  peek(source: string): BlockTree | undefined;
  /** Like `peek`, and the store lets the tree go: for what is read once (a split). */
  take(source: string): BlockTree | undefined;
  /** Asks a worker that parses (or, when `loading`, one still loading, which starts the workers beside it too) for
   * the tree of `source`, unless it is known or asked for; never parses on the page. Whether the tree is known or
   * comes. */
  prefetch(source: string, loading?: boolean): boolean;
  /** Starts the worker, so that it has loaded when an answer comes. */
  warm(): void;
  /** Keeps `tree` as the tree of `source` when none is known: one parsed with another (a split's blocks). */
  put(source: string, tree: BlockTree): void;
  /** Calls `listener` before the frame after the tree of `source` arrives; returns the removal. */
  subscribe(source: string, listener: () => void): () => void;
  /** Finished answers up to this length are read whole (see answerSplit). */
  readonly wholeLimit: number;
}

/** Answers a worker parses whole in about 0.4 s: mixed Markdown takes about 9 µs a character (the fastest of five
 * parses of 32 KB took 0.26 s, of 64 KB 0.55 s). */
export const WHOLE_LIMIT = 49_152;

/** What a new worker parses first, so that it loads and warms up. */
export const WARM_UP = "**Markdown** [loads](https://example.com)";

/** Trees kept; a long answer's blocks in view are a small part of it. */
const TREE_LIMIT = 4_000;

/** The fewest sources of a request a worker is given. */
export const SHARE_MIN = 64;

/** Sources whose waiting blocks hear of their trees in one frame, the latest to arrive; the others wait for the next. */
const ANNOUNCED_PER_FRAME = 256;

const OPTIONS = {
  limit: TREE_LIMIT,
  scheduleFrame: streamFrame as typeof nextFrame,
  workers: 1,
  announced: ANNOUNCED_PER_FRAME,
  wholeLimit: WHOLE_LIMIT,
};

export function createBlockTrees(
  startWorker: () => ParserWorker | undefined,
  options: Partial<typeof OPTIONS> = {},
): BlockTrees {
  const { limit, scheduleFrame, workers: workerCount, announced, wholeLimit } = { ...OPTIONS, ...options };
  const trees = new Map<string, BlockTree>();
  const held = new Map<string, BlockTree>();
  const asked = new Set<string>();
  const outbox: string[] = [];
  const listeners = new Map<string, Set<() => void>>();
  const arrived = new Set<string>();
  let worker: ParserWorker | undefined | null = null;
  // Workers beside the first, started once it has answered, or with it when a long read is asked first: a long
  // answer's blocks and the reads ahead of it are shared among them all, and they load side by side.
  const helpers: ParserWorker[] = [];
  let helping = false;
  // The worker has answered once: it has loaded and parses.
  let ready = false;
  // Answers to read whole, in the order asked, not yet given to a worker: each worker is given one at a time, so
  // that those no block waits for any more (a conversation left) are let go before they are read.
  const reads = new Set<string>();
  // The read whole each worker is at.
  const reading = new Map<ParserWorker, string>();

  // The latest trees first: those of the blocks just written, at the end of the answer, that the reader sees.
  const announce = () => {
    const sources = [...arrived].slice(-announced);
    for (const source of sources) arrived.delete(source);
    if (arrived.size > 0) scheduleFrame(announce);
    for (const source of sources) listeners.get(source)?.forEach((listener) => listener());
  };

  const cache = (source: string, tree: BlockTree) => {
    trees.delete(source);
    trees.set(source, tree);
    if (trees.size > limit) trees.delete(trees.keys().next().value!);
  };

  const keep = (source: string, tree: BlockTree) => {
    asked.delete(source);
    if (!listeners.has(source)) return cache(source, tree);
    // Held outside the bounded cache while a block waits for it: more blocks than the limit waiting at once
    // would otherwise push each other's trees out before they are drawn, and ask for them again without end.
    trees.delete(source);
    held.set(source, tree);
    if (arrived.size === 0) scheduleFrame(announce);
    arrived.add(source);
  };

  // A worker that fails leaves its sources to the page.
  const fail = () => {
    worker?.terminate();
    for (const helper of helpers.splice(0)) helper.terminate();
    worker = undefined;
    reads.clear();
    reading.clear();
    for (const source of [...asked]) keep(source, parseBlock(source));
  };

  const listen = (one: ParserWorker) => {
    one.onmessage = ({ data }) => {
      if (!ready && one === worker) {
        ready = true;
        startHelpers();
      }
      data.sources.forEach((source, i) => keep(source, data.trees[i]!));
      if (reading.has(one) && data.sources.includes(reading.get(one)!)) {
        reading.delete(one);
        giveReads();
      }
    };
    one.onerror = fail;
  };

  const tryStart = (): ParserWorker | undefined => {
    try {
      return startWorker();
    } catch {
      return undefined;
    }
  };

  const startHelpers = () => {
    if (helping) return;
    helping = true;
    for (let i = 1; i < workerCount; i++) {
      const helper = tryStart();
      if (!helper) break;
      listen(helper);
      helpers.push(helper);
    }
  };

  const started = (): ParserWorker | undefined => {
    if (worker !== null) return worker;
    worker = tryStart();
    if (worker) {
      listen(worker);
      worker.postMessage({ sources: [WARM_UP] });
    }
    return worker;
  };

  // Splits go to the first worker, and blocks to the others when there are any, so that no block holds back the
  // split the page waits for to find the answer's next blocks. Many blocks at once are shared among all the workers,
  // in runs that keep their order. A few go to one worker, so that they arrive in one reply: blocks that replace one
  // another (a block split in two as the answer ends) are then drawn in the same frame, and no text is missing in
  // between.
  let aheadTurn = 0;
  // A long answer read whole takes a while: a worker beside the first reads it, while the first goes on with the
  // splits that draw the answer meanwhile. A shorter one is read by the first.
  const reader = (source: string) => (source.length > wholeLimit + 2 ? (helpers.at(-1) ?? worker) : worker);
  const giveReads = () => {
    for (const source of reads) {
      const one = reader(source);
      if (!one || reading.has(one)) continue;
      reads.delete(source);
      reading.set(one, source);
      one.postMessage({ sources: [source] });
    }
  };
  const send = () => {
    const sources = outbox.splice(0);
    if (!worker) return;
    const splits = sources.filter((source) => isSplitKey(source) && !isWholeKey(source));
    const blocks = sources.filter((source) => !isSplitKey(source) && !isAheadKey(source));
    if (splits.length > 0) worker.postMessage({ sources: splits });
    for (const source of sources.filter(isWholeKey)) reads.add(source);
    giveReads();
    // Splits read ahead are long reads: one to each worker in turn, the others first.
    const readers = [...helpers, worker];
    for (const source of sources.filter(isAheadKey))
      readers[aheadTurn++ % readers.length]!.postMessage({ sources: [source] });
    const all = helpers.length > 0 && blocks.length <= SHARE_MIN * helpers.length ? helpers : [worker, ...helpers];
    const share = Math.max(SHARE_MIN, Math.ceil(blocks.length / all.length));
    all.forEach((one, i) => {
      const run = blocks.slice(i * share, (i + 1) * share);
      if (run.length > 0) one.postMessage({ sources: run });
    });
  };

  const ask = (source: string) => {
    asked.add(source);
    if (outbox.push(source) === 1) queueMicrotask(send);
  };

  const peek = (source: string) => {
    const kept = held.get(source);
    if (kept !== undefined) return kept;
    const tree = trees.get(source);
    if (tree !== undefined) cache(source, tree);
    return tree;
  };

  return {
    wholeLimit,
    peek,
    warm: () => void started(),
    put(source, tree) {
      if (peek(source) === undefined) keep(source, tree);
    },
    take(source) {
      const tree = peek(source);
      trees.delete(source);
      held.delete(source);
      return tree;
    },
    get(source) {
      const tree = peek(source);
      if (tree !== undefined || asked.has(source)) return tree;
      if (!started() || !ready) {
        const parsed = parseBlock(source);
        keep(source, parsed);
        return parsed;
      }
      ask(source);
      return undefined;
    },
    prefetch(source, loading = false) {
      if (asked.has(source) || peek(source) !== undefined) return true;
      if (!(loading ? started() : ready && worker)) return false;
      if (!ready) startHelpers();
      ask(source);
      return true;
    },
    subscribe(source, listener) {
      let waiting = listeners.get(source);
      if (!waiting) listeners.set(source, (waiting = new Set()));
      waiting.add(listener);
      return () => {
        waiting.delete(listener);
        if (waiting.size > 0 || listeners.get(source) !== waiting) return;
        listeners.delete(source);
        // Read whole for blocks gone: let go before a worker is given it.
        if (reads.delete(source)) asked.delete(source);
        const tree = held.get(source);
        if (tree === undefined) return;
        held.delete(source);
        cache(source, tree);
      };
    },
  };
}
