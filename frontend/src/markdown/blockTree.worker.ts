// Parses Markdown blocks off the page's thread. Each request is a list of sources; the trees go back in order,
// a slice at a time, so that the first ones show while the rest are parsed.
import { parseBlock } from "./blockTree";
import type { ParseReply, ParseRequest } from "./blockTrees";

/** A reply goes out once this much parsing has gathered. */
const SLICE_MS = 8;

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ParseRequest>) => void) | null;
  postMessage(reply: ParseReply): void;
};

scope.onmessage = ({ data }) => {
  let reply: ParseReply = { sources: [], trees: [] };
  let started = performance.now();
  for (const source of data.sources) {
    reply.sources.push(source);
    reply.trees.push(parseBlock(source));
    if (performance.now() - started >= SLICE_MS) {
      scope.postMessage(reply);
      reply = { sources: [], trees: [] };
      started = performance.now();
    }
  }
  if (reply.sources.length > 0) scope.postMessage(reply);
};
