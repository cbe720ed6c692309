import { describe, expect, it } from "vitest";
import { earlierStart, openingStart } from "./openOrder";

describe("the order an opened conversation is drawn in", () => {
  it.each([
    ["an empty conversation", [], 10, 2, 0],
    ["a short one whole", [3, 3, 3], 10, 2, 0],
    ["its last messages within the budget", [5, 5, 5, 5], 10, 1, 2],
    ["at least the last exchange, however long", [1, 40, 50], 10, 2, 1],
    ["a message that would pass the budget once the least are in is left for later", [9, 2, 2], 10, 2, 1],
  ])("opens with %s", (_name, weights, budget, least, start) => {
    expect(openingStart(weights, budget, least)).toBe(start);
  });

  it.each([
    ["the messages before the drawn ones within the budget", [4, 4, 4, 9], 3, 8, 1],
    ["at least one message, however long", [4, 40, 9], 2, 8, 1],
    ["nothing before the first", [4, 4], 0, 8, 0],
    ["from the end of a list that became shorter", [4, 4], 5, 8, 0],
  ])("adds %s", (_name, weights, start, budget, next) => {
    expect(earlierStart(weights, start, budget)).toBe(next);
  });

  it("draws every message once, nearest the end first", () => {
    const weights = Array.from({ length: 50 }, (_, i) => (i * 37) % 23);
    const batches: [number, number][] = [];
    let start = openingStart(weights, 40, 2);
    batches.push([start, weights.length]);
    while (start > 0) {
      const next = earlierStart(weights, start, 30);
      batches.push([next, start]);
      start = next;
    }
    expect(batches.flatMap(([from, to]) => Array.from({ length: to - from }, (_, i) => to - 1 - i))).toEqual(
      Array.from({ length: 50 }, (_, i) => 49 - i),
    );
  });
});
