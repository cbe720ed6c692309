// Which rows of a long list of fixed-height rows are drawn: those near the view, and a few that must stay (the
// active one, the focused one). Every row not drawn keeps its place as blank space.

/** A sidebar row's height in CSS pixels (`.sidebar-entry` in sidebar.css). */
export const ROW_HEIGHT = 34;
/** Rows drawn beyond each edge of the view, so that a scroll shows rows already drawn. */
export const OVERSCAN_ROWS = 16;
/** The drawn range moves in steps of this many rows, so that scrolling re-renders the list now and then. */
const STEP_ROWS = 8;

/** The rows drawn for a view: from `first` up to, not including, `end`. */
export interface RowRange {
  first: number;
  end: number;
}

/** The range of rows drawn for a view of `height` pixels scrolled by `top` pixels (it may pass the list's end). */
export function rowRange(top: number, height: number): RowRange {
  const first = Math.floor(Math.max(0, top / ROW_HEIGHT - OVERSCAN_ROWS) / STEP_ROWS) * STEP_ROWS;
  const end = Math.ceil(((Math.max(0, top) + height) / ROW_HEIGHT + OVERSCAN_ROWS) / STEP_ROWS) * STEP_ROWS;
  return { first, end: Math.max(end, first) };
}

/** A drawn row by its index, or the blank space of `gap` rows not drawn from index `at`. */
export type RowPiece = { index: number } | { gap: number; at: number };

/** The pieces of a list of `count` rows: the rows in `range` and the rows `kept` (indexes), blank space between. */
export function rowPieces(count: number, range: RowRange, kept: readonly number[]): RowPiece[] {
  const drawn = new Set<number>();
  for (let index = range.first; index < Math.min(range.end, count); index++) drawn.add(index);
  for (const index of kept) if (index >= 0 && index < count) drawn.add(index);
  const pieces: RowPiece[] = [];
  let next = 0;
  for (const index of [...drawn].sort((a, b) => a - b)) {
    if (index > next) pieces.push({ gap: index - next, at: next });
    pieces.push({ index });
    next = index + 1;
  }
  if (count > next) pieces.push({ gap: count - next, at: next });
  return pieces;
}
