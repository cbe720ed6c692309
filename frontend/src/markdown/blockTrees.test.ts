import { describe, expect, it, vi } from "vitest";
import { aheadKey, parseBlock, splitKey, wholeKey } from "./blockTree";
import { createBlockTrees, SHARE_MIN, WARM_UP } from "./blockTrees";
import { HeldWorker } from "./heldWorker";

const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));

/** Frames that come when the test says. */
function heldFrames() {
  const waiting: (() => void)[] = [];
  return {
    scheduleFrame: (callback: () => void) => {
      waiting.push(callback);
      return () => {};
    },
    draw: () => waiting.splice(0).forEach((callback) => callback()),
  };
}

/** A store whose worker has loaded, with frames that come when the test says. */
function loadedTrees(options: { limit?: number; announced?: number }) {
  const worker = new HeldWorker();
  const frames = heldFrames();
  const trees = createBlockTrees(() => worker, { ...frames, ...options });
  trees.get("warm");
  worker.answer(worker.requests.shift()!.sources);
  return { worker, frames, trees };
}

describe("parsed blocks", () => {
  it("parses on the page until the worker has loaded, then asks it once per source and tells who waits in the next frame", async () => {
    const worker = new HeldWorker();
    const frames = heldFrames();
    const trees = createBlockTrees(() => worker, frames);
    expect(trees.get("first")).toEqual(parseBlock("first"));
    expect(worker.requests).toEqual([{ sources: [WARM_UP] }]);
    worker.answer(worker.requests.shift()!.sources);

    const waiting = vi.fn();
    expect(trees.get("# one")).toBeUndefined();
    expect(trees.get("two")).toBeUndefined();
    expect(trees.get("# one")).toBeUndefined();
    trees.subscribe("# one", waiting);
    await flush();
    expect(worker.requests).toEqual([{ sources: ["# one", "two"] }]);

    worker.answer(["# one"]);
    expect(trees.get("# one")).toEqual(parseBlock("# one"));
    expect(trees.peek("two")).toBeUndefined();
    expect(waiting).not.toHaveBeenCalled();
    frames.draw();
    expect(waiting).toHaveBeenCalledTimes(1);
  });

  it("holds the trees blocks wait for beyond its limit until they have been drawn, then keeps only the limit", async () => {
    const { worker, frames, trees } = loadedTrees({ limit: 2 });
    const sources = ["a", "b", "c", "d", "e"];
    const removals = sources.map((source) => {
      expect(trees.get(source)).toBeUndefined();
      return trees.subscribe(source, () => {});
    });
    await flush();
    worker.answer(worker.requests.shift()!.sources);
    frames.draw();
    for (const source of sources) expect(trees.peek(source)).toEqual(parseBlock(source));
    expect(worker.requests).toEqual([]);
    removals.forEach((remove) => remove());
    expect(sources.filter((source) => trees.peek(source) !== undefined)).toEqual(["d", "e"]);
  });

  it("lets go of a tree once it is taken, waited for or not", async () => {
    const { worker, trees } = loadedTrees({});
    const remove = trees.subscribe("held", () => {});
    for (const source of ["held", "kept"]) expect(trees.get(source)).toBeUndefined();
    await flush();
    worker.answer(worker.requests.shift()!.sources);
    for (const source of ["held", "kept"]) expect(trees.take(source)).toEqual(parseBlock(source));
    remove();
    for (const source of ["held", "kept"]) expect(trees.peek(source)).toBeUndefined();
  });

  it("tells at most its share of waiting blocks a frame, those whose trees came last first, the rest after", async () => {
    const { worker, frames, trees } = loadedTrees({ announced: 2 });
    const told: string[] = [];
    for (const source of ["a", "b", "c", "d", "e"]) {
      trees.get(source);
      trees.subscribe(source, () => told.push(source));
    }
    await flush();
    worker.answer(["e", "d", "c", "b", "a"]);
    const perFrame = [];
    for (let frame = 0; frame < 4; frame++) {
      frames.draw();
      perFrame.push(told.splice(0));
    }
    expect(perFrame).toEqual([["b", "a"], ["d", "c"], ["e"], []]);
  });

  it("parses on the page when no worker starts, or when the worker fails", async () => {
    for (const start of [
      () => undefined,
      () => {
        throw new Error("no workers here");
      },
    ]) {
      expect(createBlockTrees(start).get("*a*")).toEqual(parseBlock("*a*"));
    }
    const worker = new HeldWorker();
    const frames = heldFrames();
    const trees = createBlockTrees(() => worker, frames);
    trees.get("first");
    worker.answer([WARM_UP]);
    const waiting = vi.fn();
    trees.get("pending");
    trees.subscribe("pending", waiting);
    worker.onerror!(new Event("error"));
    expect(worker.terminated).toBe(true);
    frames.draw();
    expect(waiting).toHaveBeenCalledTimes(1);
    expect(trees.peek("pending")).toEqual(parseBlock("pending"));
    expect(trees.get("after")).toEqual(parseBlock("after"));
  });

  it("gives splits to the first worker and blocks to the others, shares many blocks among them all in runs that keep their order, and gives a few to one", async () => {
    const started: HeldWorker[] = [];
    const trees = createBlockTrees(() => started[started.push(new HeldWorker()) - 1], { ...heldFrames(), workers: 2 });
    trees.get("warm");
    expect(started).toHaveLength(1);
    started[0]!.answer([WARM_UP]);
    expect(started).toHaveLength(2);
    const requests = () => started.map((worker) => worker.requests.splice(0).map((request) => request.sources));
    requests();

    const split = splitKey("a\n\nb\n", 0, false, 0);
    for (const source of ["a", split, "b", "c"]) trees.get(source);
    await flush();
    expect(requests()).toEqual([[[split]], [["a", "b", "c"]]]);

    const many = Array.from({ length: 2 * SHARE_MIN + 1 }, (_, i) => `block ${i}`);
    for (const source of many) trees.get(source);
    await flush();
    expect(requests()).toEqual([[many.slice(0, SHARE_MIN + 1)], [many.slice(SHARE_MIN + 1)]]);
    started[1]!.answer([many.at(-1)!]);
    expect(trees.peek(many.at(-1)!)).toEqual(parseBlock(many.at(-1)!));
  });

  it("starts the workers beside the first with it when a long read is asked before it has answered, and gives them the reads ahead", async () => {
    const started: HeldWorker[] = [];
    const trees = createBlockTrees(() => started[started.push(new HeldWorker()) - 1], { ...heldFrames(), workers: 3 });
    // Warmed ahead of an answer: the first starts alone.
    trees.warm();
    expect(started).toHaveLength(1);
    const split = splitKey("a\n\nb\n", 0, false, 0);
    const ahead = [aheadKey("c\n\nd\n", false), aheadKey("e\n\nf\n", false)];
    for (const source of [split, ...ahead]) expect(trees.prefetch(source, true)).toBe(true);
    expect(started).toHaveLength(3);
    await flush();
    const requests = started.map((worker) => worker.requests.map((request) => request.sources));
    expect(requests).toEqual([[[WARM_UP], [split]], [[ahead[0]]], [[ahead[1]]]]);
    // The first one's answer starts no more.
    started[0]!.answer([WARM_UP]);
    expect(started).toHaveLength(3);
  });

  it("gives a worker one answer to read whole at a time, in the order asked, and lets go of those no block waits for", async () => {
    const { worker, trees } = loadedTrees({});
    const [a, b, c] = ["a", "b", "c"].map((text) => wholeKey(`${text}\n`)) as [string, string, string];
    const leave = [a, b, c].map((key) => (trees.prefetch(key), trees.subscribe(key, () => {})));
    await flush();
    const sent = () => worker.requests.splice(0).map((request) => request.sources);
    expect(sent()).toEqual([[a]]);
    // The conversation left: what waits for b goes, and b is never read; a, already given, is answered.
    leave[1]!();
    worker.answer([a]);
    expect(sent()).toEqual([[c]]);
    worker.answer([c]);
    expect(trees.peek(c)).toBeDefined();
    expect(sent()).toEqual([]);
    // Asked again, it is read.
    expect(trees.prefetch(b)).toBe(true);
    await flush();
    expect(sent()).toEqual([[b]]);
  });

  it("keeps the most recently used trees up to its limit", () => {
    const trees = createBlockTrees(() => undefined, { limit: 2 });
    trees.get("a");
    trees.get("b");
    trees.peek("a");
    trees.get("c");
    expect([trees.peek("a"), trees.peek("b"), trees.peek("c")].map(Boolean)).toEqual([true, false, true]);
  });
});

describe("a split's blocks", () => {
  // Where each block is read from: its own line when it reads alone as in the text, else the line of a node before.
  it.each([
    ["paragraphs", "one\n\ntwo\n\nend\n", [0, 5]],
    ["a link, whose target the tree filters", "one\n\nSee [b](https://example.com).\n\nend\n", [0, 5]],
    ["a list from 2 after indented code, a paragraph there", "    code\n\n2. step\n\nend\n", [0, 0]],
    ["a list from 2 after a paragraph", "one\n\n2. step\n\nend\n", [0, 5]],
    ["a reference to a definition before it", "[b]: https://example.com\n\nSee [b].\n\nend\n", [0, 0]],
  ])("are read from where they read as in the text: %s", (_name, text, from) => {
    expect(parseBlock(splitKey(text, 0, false, 0)).data?.split?.from).toEqual(from);
  });
});
