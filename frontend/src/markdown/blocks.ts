// Splits streaming Markdown into top-level blocks so that only the last, still open block changes as text
// arrives. A boundary is a blank line followed by a line that is not indented (an indented line may continue a
// list item or an indented code block) and that does not continue a list the block holds (list items apart by
// blank lines make one loose list), outside a fenced code block or an HTML block that only its end marker closes.
// Parsed one by one, the blocks give what the whole text gives, but for link and footnote definitions, which
// reach across blocks (see `definitions`).
//
// A boundary is decided only on a line whose end has arrived: a line still being written ("1" may become "1. c")
// decides nothing, so every finished block is final. Where the scan cannot tell whether a fence or HTML line
// belongs to a list item (after a lazy line), it splits no more: parsing more text together is never wrong.

/** Where a scan stands at the start of a line. */
interface ScanState {
  blockStart: number;
  lineStart: number;
  /** The open top-level fence's marker. */
  fence: string | undefined;
  /** The end marker of the open top-level HTML block that a blank line does not close. */
  html: RegExp | undefined;
  afterBlank: boolean;
  /** The block holds a top-level list item. */
  inList: boolean;
  /** Content column of the open top-level list item, 0 for none. */
  item: number;
  /** Every line since that item's marker surely belongs to it (none may have been a lazy line). */
  itemSure: boolean;
  /** The item has no content yet (it ends at a blank line). */
  itemEmpty: boolean;
  /** The block's structure is unknown from here on: it takes the rest of the text. */
  unsure: boolean;
  /** The line before was not blank. */
  afterText: boolean;
  /** Blocks finished before `lineStart`. */
  done: number;
}

export interface BlockSplit {
  source: string;
  /** Every block but the last is complete and final; joined they give `source`. */
  blocks: string[];
  /** The state at the start of the last line, which may still grow: a longer text resumes there. */
  scan: ScanState;
}

// Matched at a line's start (sticky), on the whole text: a scan copies no line.
const FENCE = / {0,3}(`{3,}|~{3,})/y;
const LIST_ITEM = / {0,3}([-+*]|(\d{1,9})[.)])(?=[ \t\r\n]|$)/y;
// HTML blocks that run to an end marker, blank lines and all; the marker is looked for after the opening.
const HTML_OPEN: [RegExp, RegExp][] = [
  [/ {0,3}<(?:script|pre|style|textarea)(?=[ \t>\r\n]|$)/iy, /<\/(?:script|pre|style|textarea)>/i],
  [/ {0,3}<!--/y, /-->/],
  [/ {0,3}<\?/y, /\?>/],
  [/ {0,3}<![A-Za-z]/y, />/],
  [/ {0,3}<!\[CDATA\[/y, /\]\]>/],
];
const START: ScanState = {
  blockStart: 0,
  lineStart: 0,
  fence: undefined,
  html: undefined,
  afterBlank: false,
  inList: false,
  item: 0,
  itemSure: true,
  itemEmpty: false,
  unsure: false,
  afterText: false,
  done: 0,
};

function matchAt(pattern: RegExp, text: string, at: number): RegExpExecArray | null {
  pattern.lastIndex = at;
  return pattern.exec(text);
}

/** Whether `text` holds only spaces and tabs from `from` to `to`. */
function blank(text: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) {
    const code = text.charCodeAt(i);
    if (code !== 32 && code !== 9) return false;
  }
  return true;
}

/** The column of the first character from `from` that is not a space or a tab (tabs stop every 4 columns). */
function columnAfter(text: string, from: number, to: number, column = 0): number {
  for (let i = from; i < to; i++) {
    const code = text.charCodeAt(i);
    if (code === 32) column++;
    else if (code === 9) column += 4 - (column % 4);
    else break;
  }
  return column;
}

/** Lines of `text` from `from`: `end` is where a line's text ends, `next` where the following line starts, or
 * undefined while its line ending has not arrived (a CR at the end may be the first half of a CRLF). */
class Lines {
  private cr = -1;
  private lf = -1;
  end = 0;
  next: number | undefined = 0;
  constructor(private readonly text: string) {}
  at(start: number) {
    const { text } = this;
    const after = (char: string) => {
      const found = text.indexOf(char, start);
      return found >= 0 ? found : Infinity;
    };
    if (this.lf < start) this.lf = after("\n");
    if (this.cr < start) this.cr = after("\r");
    this.end = Math.min(this.lf, this.cr, text.length);
    if (this.end === text.length) this.next = undefined;
    else if (this.end === this.lf) this.next = this.lf + 1;
    else if (this.cr + 1 === text.length) this.next = undefined;
    else this.next = text.charCodeAt(this.cr + 1) === 10 ? this.cr + 2 : this.cr + 1;
  }
}

/** The HTML block end marker when a top-level HTML block that only its marker closes opens at `at`. */
function htmlOpening(text: string, at: number, end: number): RegExp | undefined {
  if (text.charCodeAt(at + columnAfter(text, at, end)) !== 60 /* < */) return undefined;
  for (const [open, close] of HTML_OPEN) {
    const opened = matchAt(open, text, at);
    if (!opened) continue;
    return close.test(text.slice(at + opened[0].length, end)) ? undefined : close;
  }
  return undefined;
}

/** Each whole or last line of `text` from its start: where it starts and where its text ends. */
function* lineSpans(text: string): Generator<{ start: number; end: number }> {
  const lines = new Lines(text);
  for (let start = 0; start < text.length;) {
    lines.at(start);
    yield { start, end: lines.end };
    if (lines.next === undefined) return;
    start = lines.next;
  }
}

/** Scans `text` from `from`, pushing the blocks it finishes and then the open one into `into`. The last line of a
 * `final` text decides as a whole line does; the state returned is still the one at its start. */
function scan(text: string, from: ScanState, into: string[], final: boolean): ScanState {
  const state = { ...from };
  const lines = new Lines(text);
  let last = state;
  while (state.lineStart < text.length) {
    const { lineStart } = state;
    lines.at(lineStart);
    // A line whose end has not arrived decides nothing, unless nothing more will come.
    if (lines.next === undefined) {
      if (final) {
        last = { ...state };
        step(text, lineStart, lines.end, last, into);
      }
      break;
    }
    step(text, lineStart, lines.end, state, into);
    state.lineStart = lines.next;
    state.done = into.length;
  }
  into.push(text.slice(last.blockStart));
  return state;
}

/** Takes in one whole line of `text`, from `start` to `end`. */
function step(text: string, start: number, end: number, state: ScanState, into: string[]) {
  if (state.fence !== undefined) {
    const close = matchAt(FENCE, text, start);
    if (close && close[1]![0] === state.fence[0] && close[1]!.length >= state.fence.length) {
      if (blank(text, start + close[0].length, end)) state.fence = undefined;
    }
    state.afterText = true;
    return;
  }
  if (state.html !== undefined) {
    if (state.html.test(text.slice(start, end))) state.html = undefined;
    state.afterText = !blank(text, start, end);
    return;
  }
  if (blank(text, start, end)) {
    state.afterBlank = start > state.blockStart;
    if (state.itemEmpty) state.item = 0;
    state.afterText = false;
    return;
  }
  const indent = columnAfter(text, start, end);
  const listItem = indent <= 3 ? matchAt(LIST_ITEM, text, start) : null;
  if (state.afterBlank && indent === 0 && !state.unsure && !(state.inList && listItem)) {
    into.push(text.slice(state.blockStart, start));
    state.blockStart = start;
    state.inList = false;
    state.item = 0;
  }
  const afterBlank = state.afterBlank;
  state.afterBlank = false;
  // Whether a line that opens a fence or an HTML block opens it at the top level.
  const topLevel = () => {
    if (state.item === 0 || indent < state.item) return true;
    if (!state.itemSure) state.unsure = true;
    return false;
  };
  const fence = indent <= 3 ? matchAt(FENCE, text, start) : null;
  // A backtick fence's info text may not hold a backtick.
  const tick = fence && fence[1]![0] === "`" ? text.indexOf("`", start + fence[0].length) : -1;
  const opensFence = fence !== null && (tick < 0 || tick >= end);
  const html = !opensFence && indent <= 3 ? htmlOpening(text, start, end) : undefined;
  if (opensFence) {
    if (topLevel()) {
      state.fence = fence[1];
      state.item = 0;
    }
  } else if (html !== undefined) {
    if (topLevel()) {
      state.html = html;
      state.item = 0;
    }
  } else if (listItem && (state.item === 0 || indent < state.item)) {
    state.inList = true;
    const markerEnd = start + listItem[0].length;
    const column = indent + listItem[1]!.length;
    const empty = blank(text, markerEnd, end);
    const spaces = columnAfter(text, markerEnd, end, column) - column;
    const offset = column + (empty || spaces > 4 ? 1 : spaces);
    // Only a bullet or a "1." with content may interrupt a paragraph; otherwise the line may be lazy text.
    const sure = !state.afterText || (!empty && (listItem[2] === undefined || Number(listItem[2]) === 1));
    state.item = sure ? offset : Math.min(state.item || offset, offset);
    state.itemSure = sure;
    state.itemEmpty = empty;
  } else if (state.item !== 0 && indent < state.item) {
    // After a blank line the item has ended; else the line may be lazy text of its paragraph.
    if (afterBlank) state.item = 0;
    else state.itemSure = false;
    state.itemEmpty = false;
  } else {
    state.itemEmpty = false;
  }
  state.afterText = true;
}

/**
 * The blocks of `text`, reusing `previous` when `text` extends its source: the scan resumes at the start of the
 * previous last line, so a longer text costs what it adds. Every block but the last is final: a longer text has
 * the same ones. A `final` text (nothing more comes) may split at its last line too.
 */
export function splitBlocks(text: string, previous?: BlockSplit, final = false): BlockSplit {
  if (previous && text.startsWith(previous.source)) {
    const kept = previous.blocks.slice(0, previous.scan.done);
    const state = scan(text, previous.scan, kept, final);
    return { source: text, blocks: kept, scan: state };
  }
  const blocks: string[] = [];
  const state = scan(text, START, blocks, final);
  return { source: text, blocks, scan: state };
}

/** Whether `text` ends inside a top-level fenced code block or an HTML block that only its end marker closes:
 * text appended to it would show inside. */
export function endsOpen(text: string): boolean {
  const state = { ...START };
  for (const { start, end } of lineSpans(text)) step(text, start, end, state, []);
  return state.fence !== undefined || state.html !== undefined || state.unsure;
}

// A link reference or footnote definition's first line, and a line that starts some other block.
const DEFINITION = / {0,3}\[(?:[^\]\\\n\r]|\\.)+\]:/y;
const BLOCK_START = / {0,3}(?:[#>]|[-+*][ \t]|\d{1,9}[.)][ \t]|`{3}|~{3})/y;

/** The link reference and footnote definitions of `text` (outside code and HTML blocks, and not inside a
 * paragraph), a footnote with its continuation lines, one after another; empty when it has none. */
export function definitions(text: string): string {
  if (!text.includes("]:")) return "";
  const found: string[] = [];
  const state = { ...START };
  // The definition being read: its text so far, and whether it is a footnote (which takes indented lines).
  let open: { start: number; end: number; footnote: boolean } | undefined;
  // A definition may start on this line: no paragraph is open.
  let canStart = true;
  let previousBlank = true;
  const close = () => {
    if (open) found.push(text.slice(open.start, open.end));
    open = undefined;
  };
  for (const { start, end } of lineSpans(text)) {
    const wasCode = state.fence !== undefined || state.html !== undefined;
    step(text, start, end, state, []);
    const isCode = wasCode || state.fence !== undefined || state.html !== undefined;
    const isBlank = blank(text, start, end);
    const indent = columnAfter(text, start, end);
    let startsNext = isBlank;
    if (isCode) {
      close();
      startsNext = state.fence === undefined && state.html === undefined;
    } else if (open?.footnote && !isBlank && (indent >= 4 || (!previousBlank && !matchAt(BLOCK_START, text, start)))) {
      open.end = end;
    } else if (!isBlank && indent <= 3 && canStart && matchAt(DEFINITION, text, start)) {
      close();
      const footnote = text.charCodeAt(start + indent + 1) === 94; /* ^ */
      open = { start: start + indent, end, footnote };
      // A footnote's text is a paragraph: the next line continues it.
      startsNext = !footnote;
    } else if (!isBlank || !open?.footnote) {
      close();
    }
    canStart = startsNext;
    previousBlank = isBlank;
  }
  close();
  return found.join("\n\n");
}
