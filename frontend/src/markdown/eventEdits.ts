// Batched edits of the Markdown parser's event list, in place of the parser's own: the same interface and result, but
// the events before the first edit stay where they are. The parser edits the end of the list each time a list or
// quote closes, and rewriting the whole list each time made a long answer's parse grow with the square of its length.
import type { Event } from "micromark-util-types";

/** Where, how many events removed, and the events put there. */
type Change = [number, number, Event[]];

export class EditMap {
  private readonly index = new Map<number, Change>();
  private readonly map: Change[] = [];

  /** Removes `remove` events at `at` and puts `add` there, after what earlier edits put there. */
  add(at: number, remove: number, add: Event[]) {
    this.change(at, remove, add, false);
  }

  /** Like `add`, before what earlier edits put there. */
  addBefore(at: number, remove: number, add: Event[]) {
    this.change(at, remove, add, true);
  }

  /** Applies the edits to `events`. */
  consume(events: Event[]) {
    if (this.map.length === 0) return;
    this.map.sort((a, b) => a[0] - b[0]);
    const first = this.map[0]![0];
    const rest: Event[] = [];
    let at = first;
    for (const [index, remove, add] of this.map) {
      for (; at < index; at++) rest.push(events[at]!);
      for (const event of add) rest.push(event);
      at = Math.max(at, index + remove);
    }
    for (; at < events.length; at++) rest.push(events[at]!);
    events.length = first;
    for (const event of rest) events.push(event);
    this.map.length = 0;
    this.index.clear();
  }

  private change(at: number, remove: number, add: Event[], before: boolean) {
    if (remove === 0 && add.length === 0) return;
    const existing = this.index.get(at);
    if (existing) {
      existing[1] += remove;
      if (before) existing[2] = [...add, ...existing[2]];
      else existing[2].push(...add);
      return;
    }
    const change: Change = [at, remove, add];
    this.map.push(change);
    this.index.set(at, change);
  }
}
