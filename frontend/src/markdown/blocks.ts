// Splits streaming Markdown into top-level blocks so that only the last, still open block changes as text
// arrives. A boundary is a blank line outside a fenced code block followed by a line that is not indented
// (an indented line may continue a list item or an indented code block).

export interface BlockSplit {
  source: string;
  /** Every block but the last is complete; joined they give `source`. */
  blocks: string[];
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLANK = /^[ \t]*$/;

function splitFrom(text: string, start: number, into: string[]): void {
  let blockStart = start;
  let fence: string | undefined;
  let afterBlank = false;
  let lineStart = start;
  while (lineStart < text.length) {
    const newline = text.indexOf("\n", lineStart);
    const lineEnd = newline < 0 ? text.length : newline;
    const line = text.slice(lineStart, lineEnd);
    if (fence !== undefined) {
      const close = FENCE.exec(line);
      if (close && close[1]![0] === fence[0] && close[1]!.length >= fence.length && BLANK.test(line.slice(close[0].length)))
        fence = undefined;
    } else if (BLANK.test(line)) {
      afterBlank = lineStart > blockStart;
    } else {
      if (afterBlank && line[0] !== " " && line[0] !== "\t") {
        into.push(text.slice(blockStart, lineStart));
        blockStart = lineStart;
      }
      afterBlank = false;
      const open = FENCE.exec(line);
      // A backtick fence's info text may not hold a backtick.
      if (open && !(open[1]![0] === "`" && line.slice(open[0].length).includes("`"))) fence = open[1];
    }
    if (newline < 0) break;
    lineStart = newline + 1;
  }
  into.push(text.slice(blockStart));
}

/** The blocks of `text`, reusing `previous` when `text` extends its source: only the open block is scanned again. */
export function splitBlocks(text: string, previous?: BlockSplit): BlockSplit {
  if (previous && previous.blocks.length > 0 && text.startsWith(previous.source)) {
    const kept = previous.blocks.slice(0, -1);
    const open = previous.blocks[previous.blocks.length - 1]!;
    splitFrom(text, previous.source.length - open.length, kept);
    return { source: text, blocks: kept };
  }
  const blocks: string[] = [];
  splitFrom(text, 0, blocks);
  return { source: text, blocks };
}
