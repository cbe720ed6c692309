// A stand-in for the Markdown parser's worker, for tests.
import { parseBlock } from "./blockTree";
import type { ParseReply, ParseRequest, ParserWorker } from "./blockTrees";

/** A worker that answers only when told to. */
export class HeldWorker implements ParserWorker {
  requests: ParseRequest[] = [];
  onmessage: ((event: MessageEvent<ParseReply>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  terminated = false;
  postMessage(request: ParseRequest) {
    this.requests.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  answer(sources: string[]) {
    this.onmessage!({ data: { sources, trees: sources.map(parseBlock) } } as MessageEvent<ParseReply>);
  }
}
