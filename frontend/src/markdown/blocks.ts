// Splits streaming Markdown into top-level blocks so that only the last, still open block changes as text
// arrives. A boundary is a blank line outside a fenced code block followed by a line that is not indented
// (an indented line may continue a list item or an indented code block) and that does not continue a list the
// block holds (list items apart by blank lines make one loose list). Parsed one by one, the blocks give what
// the whole text gives, but for link and footnote definitions, which reach across blocks (see `definitions`).

/** Where a scan stands at the start of a line. */
interface ScanState {
  blockStart: number;
  lineStart: number;
  fence: string | undefined;
  afterBlank: boolean;
  /** The block holds a top-level list item. */
  inList: boolean;
  /** Blocks finished before `lineStart`. */
  done: number;
}

export interface BlockSplit {
  source: string;
  /** Every block but the last is complete; joined they give `source`. */
  blocks: string[];
  /** The state at the start of the last line, which may still grow: a longer text resumes there. */
  scan: ScanState;
}

// Matched at a line's start (sticky), on the whole text: a scan copies no line.
const FENCE = / {0,3}(`{3,}|~{3,})/y;
const LIST_ITEM = / {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t\n]|$)/y;
const START: ScanState = { blockStart: 0, lineStart: 0, fence: undefined, afterBlank: false, inList: false, done: 0 };

/** Whether `text` holds only spaces and tabs from `from` to `to`. */
function blank(text: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) {
    const code = text.charCodeAt(i);
    if (code !== 32 && code !== 9) return false;
  }
  return true;
}

function matchAt(pattern: RegExp, text: string, at: number): RegExpExecArray | null {
  pattern.lastIndex = at;
  return pattern.exec(text);
}

/** Scans `text` from `from`, pushing the blocks it finishes and then the open one into `into`. */
function scan(text: string, from: ScanState, into: string[]): ScanState {
  let { blockStart, lineStart, fence, afterBlank, inList } = from;
  let last: ScanState | undefined;
  while (lineStart < text.length) {
    const newline = text.indexOf("\n", lineStart);
    if (newline < 0) last = { blockStart, lineStart, fence, afterBlank, inList, done: into.length };
    const lineEnd = newline < 0 ? text.length : newline;
    if (fence !== undefined) {
      const close = matchAt(FENCE, text, lineStart);
      if (
        close &&
        close[1]![0] === fence[0] &&
        close[1]!.length >= fence.length &&
        blank(text, lineStart + close[0].length, lineEnd)
      )
        fence = undefined;
    } else if (blank(text, lineStart, lineEnd)) {
      afterBlank = lineStart > blockStart;
    } else {
      const listItem = matchAt(LIST_ITEM, text, lineStart) !== null;
      const first = text.charCodeAt(lineStart);
      if (afterBlank && first !== 32 && first !== 9 && !(inList && listItem)) {
        into.push(text.slice(blockStart, lineStart));
        blockStart = lineStart;
        inList = false;
      }
      afterBlank = false;
      if (listItem) inList = true;
      const open = matchAt(FENCE, text, lineStart);
      // A backtick fence's info text may not hold a backtick.
      if (open) {
        const tick = open[1]![0] === "`" ? text.indexOf("`", lineStart + open[0].length) : -1;
        if (tick < 0 || tick >= lineEnd) fence = open[1];
      }
    }
    if (newline < 0) break;
    lineStart = newline + 1;
  }
  last ??= { blockStart, lineStart, fence, afterBlank, inList, done: into.length };
  into.push(text.slice(blockStart));
  return last;
}

/**
 * The blocks of `text`, reusing `previous` when `text` extends its source: the scan resumes at the start of the
 * previous last line, so a longer text costs what it adds.
 */
export function splitBlocks(text: string, previous?: BlockSplit): BlockSplit {
  if (previous && text.startsWith(previous.source)) {
    const kept = previous.blocks.slice(0, previous.scan.done);
    const state = scan(text, previous.scan, kept);
    return { source: text, blocks: kept, scan: state };
  }
  const blocks: string[] = [];
  const state = scan(text, START, blocks);
  return { source: text, blocks, scan: state };
}

// A link reference or footnote definition, with a footnote's indented continuation lines.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:.*(?:\n(?: {4}|\t).*)*/gm;

/** The link reference and footnote definitions of `text`, one after another; empty when it has none. */
export function definitions(text: string): string {
  if (!text.includes("]:")) return "";
  return (text.match(DEFINITION) ?? []).join("\n\n");
}
