import { describe, expect, it } from "vitest";
import { OVERSCAN_ROWS, ROW_HEIGHT, rowPieces, rowRange } from "./rowWindow";

describe("the rows drawn of a long list", () => {
  it.each([
    ["at the top", 0, 340],
    ["scrolled to the middle", 200 * ROW_HEIGHT + 7, 340],
    ["scrolled past the end", 1000 * ROW_HEIGHT, 340],
  ])("cover the view and more rows beyond each edge %s", (_, top, height) => {
    const { first, end } = rowRange(top, height);
    expect(first).toBeLessThanOrEqual(Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN_ROWS));
    expect(end).toBeGreaterThanOrEqual(Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN_ROWS);
    expect(end - first).toBeLessThan((height / ROW_HEIGHT + 2 * OVERSCAN_ROWS) * 1.5);
  });

  it("stay the same over a scroll of a few pixels", () => {
    expect(rowRange(100 * ROW_HEIGHT + 1, 340)).toEqual(rowRange(100 * ROW_HEIGHT + 2, 340));
  });

  it("keep every row's place: rows in the range and those kept, blank space for the others", () => {
    expect(rowPieces(10, { first: 2, end: 4 }, [8, -1, 3, 20])).toEqual([
      { gap: 2, at: 0 },
      { index: 2 },
      { index: 3 },
      { gap: 4, at: 4 },
      { index: 8 },
      { gap: 1, at: 9 },
    ]);
    expect(rowPieces(3, { first: 0, end: 40 }, [])).toEqual([{ index: 0 }, { index: 1 }, { index: 2 }]);
    expect(rowPieces(0, { first: 0, end: 40 }, [0])).toEqual([]);
  });
});
