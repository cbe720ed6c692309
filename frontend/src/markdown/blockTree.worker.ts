// Parses Markdown blocks off the page's thread. Each request is a list of sources; the trees go back in order,
// a slice at a time, so that the first ones show while the rest are parsed. Between slices the worker takes the
// requests that came meanwhile, and splits go first: the page waits for each to find the answer's next blocks,
// and a long answer's blocks queued before one would otherwise hold it back.
import { isSplitKey, parseBlock } from "./blockTree";
import type { ParseReply, ParseRequest } from "./blockTrees";

/** A reply goes out once this much parsing has gathered. */
const SLICE_MS = 8;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ParseRequest>) => void) | null;
  postMessage(reply: ParseReply): void;
};

const splits: string[] = [];
const blocks: string[] = [];
let scheduled = false;
// A message to itself: the next slice runs after the requests already waiting have been taken.
const next = new MessageChannel();

function slice() {
  scheduled = false;
  const reply: ParseReply = { sources: [], trees: [] };
  const started = performance.now();
  let [fromSplits, fromBlocks] = [0, 0];
  while (fromSplits < splits.length || fromBlocks < blocks.length) {
    const source = fromSplits < splits.length ? splits[fromSplits++]! : blocks[fromBlocks++]!;
    reply.sources.push(source);
    reply.trees.push(parseBlock(source));
    if (performance.now() - started >= SLICE_MS) break;
  }
  splits.splice(0, fromSplits);
  blocks.splice(0, fromBlocks);
  if (reply.sources.length > 0) scope.postMessage(reply);
  if (splits.length + blocks.length > 0) schedule();
}

function schedule() {
  if (scheduled) return;
  scheduled = true;
  next.port2.postMessage(null);
}

next.port1.onmessage = slice;

scope.onmessage = ({ data }) => {
  for (const source of data.sources) (isSplitKey(source) ? splits : blocks).push(source);
  schedule();
};
