// The Markdown renderer, loaded as its own chunk the first time an assistant text is shown.
import {
  createContext,
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  useSyncExternalStore,
  type ComponentProps,
  type MouseEvent,
} from "react";
import { toJsxRuntime, type Components, type ExtraProps } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { openExternalUrl } from "../bridge/commands";
import { parseActionLink } from "../client/actionLinks";
import { isHighSurrogate } from "../client/text";
import type { ActionContext } from "../client/records";
import { ActionButton } from "./ActionButton";
import type { BlockTree } from "./blockTree";
import { createBlockTrees, type BlockTrees, type ParserWorker } from "./blockTrees";
import { definitions, splitBlocks, type BlockSplit } from "./blocks";
import { safeWebUrl } from "./safeWebUrl";
import { IMAGE_PREFIX, IMAGE_PREVIEW_BLOCKED, showRest, UNSUPPORTED_LINK } from "./texts";

export interface MarkdownMessageProps {
  text: string;
  actionContext: ActionContext;
  /** The text still grows: definitions are left for the finished text. */
  streaming?: boolean;
}

const ActionContextValue = createContext<ActionContext>({ conversationId: "" });

const openLink = (url: string) => (event: MouseEvent) => {
  event.preventDefault();
  openExternalUrl(url).catch(() => {});
};
const preventNavigation = (event: MouseEvent) => event.preventDefault();

function Link({ href, children, node }: ComponentProps<"a"> & ExtraProps) {
  const context = useContext(ActionContextValue);
  // A reference-style link carries its target only as the (already filtered) href.
  const raw = node?.properties?.dataActionHref;
  const actionHref = typeof raw === "string" ? raw : href && parseActionLink(href) ? href : undefined;
  if (actionHref !== undefined) {
    return (
      <ActionButton href={actionHref} context={context}>
        {children}
      </ActionButton>
    );
  }
  const web = href ? safeWebUrl(href) : undefined;
  if (web) {
    return (
      <a href={web} className="md-link" onClick={openLink(web)} onAuxClick={preventNavigation} draggable={false}>
        {children}
      </a>
    );
  }
  return (
    <span className="md-blocked-link" title={UNSUPPORTED_LINK}>
      {children}
    </span>
  );
}

function BlockedImage({ alt }: ComponentProps<"img">) {
  return (
    <span className="md-blocked-image">
      {IMAGE_PREFIX}
      {alt || IMAGE_PREVIEW_BLOCKED}
    </span>
  );
}

const renderOptions = {
  Fragment,
  jsx,
  jsxs,
  components: { a: Link, img: BlockedImage } satisfies Components,
  ignoreInvalidStyle: true,
  passKeys: true,
  passNode: true,
};

function startParserWorker(): ParserWorker | undefined {
  if (typeof Worker !== "function") return undefined;
  return new Worker(new URL("./blockTree.worker.ts", import.meta.url), { type: "module" }) as ParserWorker;
}

// One parser for the page: a tree parsed for one message serves every other place that shows the same text.
let pageTrees: BlockTrees | undefined;
export const BlockTreesContext = createContext<BlockTrees | null>(null);

function useBlockTrees(): BlockTrees {
  return useContext(BlockTreesContext) ?? (pageTrees ??= createBlockTrees(startParserWorker));
}

/** The tree of `source` once it is parsed; the component draws again in the frame after it arrives. */
function useBlockTree(source: string | undefined): BlockTree | undefined {
  const trees = useBlockTrees();
  const subscribe = useCallback(
    (listener: () => void) => (source === undefined ? () => {} : trees.subscribe(source, listener)),
    [trees, source],
  );
  const tree = useSyncExternalStore(subscribe, () => (source === undefined ? undefined : trees.peek(source)));
  // Asks for the parse; at once on the page when no worker runs.
  return tree ?? (source === undefined ? undefined : trees.get(source));
}

/** What showed at a block's place before it was drawn anew, and who hears what it shows. */
interface BlockPlace {
  stale?: BlockTree;
  onShown?: (tree: BlockTree | undefined) => void;
}

const blockSource = (text: string, definitions: string) =>
  definitions !== "" && text.includes("[") ? `${text}\n\n${definitions}` : text;

/** One Markdown text; `definitions` (link and footnote definitions of the whole answer) are parsed with a text
 * that may refer to them. Until the text's tree is parsed, the tree shown before stays, else `stale` (what showed
 * at this place before), else nothing. `onShown` hears what it shows. */
const Block = memo(function Block({
  text,
  definitions = "",
  stale,
  onShown,
}: BlockPlace & {
  text: string;
  definitions?: string;
}) {
  const shown = useRef<BlockTree | undefined>(undefined);
  const tree = useBlockTree(blockSource(text, definitions)) ?? shown.current ?? stale;
  useLayoutEffect(() => {
    shown.current = tree;
    onShown?.(tree);
  });
  return useMemo(() => (tree ? toJsxRuntime(tree, renderOptions) : null), [tree]);
});

/** A block longer than this shows its first lines up to this length and a control that shows the rest. */
export const FOLD_LIMIT = 16_000;
/** A finished answer up to this length with definitions is parsed whole, so they resolve exactly as written. */
const WHOLE_LIMIT = 16_000;
const GROUP_SIZE = 16;
/** Groups drawn at once when many arrive together; earlier ones wait until they come near the view. */
const LIVE_GROUPS = 2;
/** Groups far from the view wait this many to a placeholder. */
const RUN_GROUPS = 16;
/** A drawn group this many screens away from the view goes back to a placeholder of its height, so that a long
 * answer keeps a bounded number of blocks drawn. */
const DRAWN_SCREENS = 3;

/** Where a long block folds: after the last line break within the limit, else at the limit. */
export function foldAt(text: string): number {
  const newline = text.lastIndexOf("\n", FOLD_LIMIT - 1);
  if (newline > 0) return newline + 1;
  return isHighSurrogate(text.charCodeAt(FOLD_LIMIT - 1)) ? FOLD_LIMIT - 1 : FOLD_LIMIT;
}

function FoldableBlock({ text, definitions, ...place }: BlockPlace & { text: string; definitions: string }) {
  const [open, setOpen] = useState(false);
  if (open || text.length <= FOLD_LIMIT) return <Block text={text} definitions={definitions} {...place} />;
  const head = text.slice(0, foldAt(text));
  return (
    <>
      <Block text={head} definitions={definitions} {...place} />
      <button type="button" className="md-fold" data-testid="md-fold" onClick={() => setOpen(true)}>
        {showRest(text.length - head.length)}
      </button>
    </>
  );
}

interface GroupProps {
  blocks: string[];
  start: number;
  end: number;
  definitions: string;
  /** What showed before at a place, while its block is being parsed. */
  staleFor: (index: number) => BlockTree | undefined;
  /** Watches the drawn group for going far from the view; returns the end of watching. */
  watch: Watch;
}

// Finished blocks never change, so a group of them is drawn once, in a box of its own that the engine lays out
// again only when it changes: a new delta costs the same however long the answer has grown.
const BlockGroup = memo(
  function BlockGroup({ blocks, start, end, definitions, staleFor, watch }: GroupProps) {
    const ref = useRef<HTMLDivElement>(null);
    // A group with a block that folds stays drawn, so that a block opened by the reader stays open.
    let folds = false;
    for (let i = start; i < end && !folds; i++) folds = blocks[i]!.length > FOLD_LIMIT;
    useEffect(() => (folds ? undefined : watch(ref.current!, start)), [folds, watch, start]);
    const items = [];
    for (let i = start; i < end; i++)
      items.push(<FoldableBlock key={i} text={blocks[i]!} definitions={definitions} stale={staleFor(i)} />);
    return (
      <div ref={ref} className="md-group">
        {items}
      </div>
    );
  },
  (a, b) => a.start === b.start && a.end === b.end && a.definitions === b.definitions,
);

/** A rough height for blocks not drawn yet, so that the scroll bar and the position stay near right. */
function estimatedHeight(blocks: string[], start: number, end: number): number {
  let height = 0;
  for (let i = start; i < end; i++) height += 22 * Math.max(1, Math.ceil(blocks[i]!.length / 90)) + 12;
  return height;
}

/** The nearest ancestor that scrolls, or null for the window. */
function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}

/** A placeholder stands for one group of blocks, or for a run of groups ("run"), from the block `start`. */
type Pending = "group" | "run";
type Observe = (element: Element, start: number, kind: Pending) => () => void;
type Watch = (element: Element, start: number) => () => void;

// A long answer has many of these; one is drawn again only when its height changes.
const PendingBlocks = memo(function PendingBlocks({
  start,
  kind,
  height,
  observe,
}: {
  start: number;
  kind: Pending;
  height: number;
  observe: Observe;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => observe(ref.current!, start, kind), [observe, start, kind]);
  return <div ref={ref} className="md-pending" data-testid="md-pending" style={{ height }} />;
});

interface Anchor {
  root: HTMLElement | null;
  element: Element;
  top: number;
}

/** One observer for many elements, each with its value; made when the first element comes, with its scroll root. */
interface Observed<T> {
  io: IntersectionObserver;
  values: Map<Element, T>;
}

/** Observes `element` with `value` in `held`'s observer; `onEntries` hears the entries of observed elements with
 * their values. Returns the end of observing. */
function observeIn<T>(
  held: { current: Observed<T> | null },
  element: Element,
  value: T,
  rootMargin: string,
  onEntries: (entries: [IntersectionObserverEntry, T][], root: HTMLElement | null) => void,
): () => void {
  if (!held.current) {
    const root = scrollParent(element as HTMLElement);
    const values = new Map<Element, T>();
    const io = new IntersectionObserver(
      (entries) => {
        const known: [IntersectionObserverEntry, T][] = [];
        for (const entry of entries) {
          const at = values.get(entry.target);
          if (at !== undefined) known.push([entry, at]);
        }
        onEntries(known, root);
      },
      { root, rootMargin },
    );
    held.current = { io, values };
  }
  const { io, values } = held.current;
  values.set(element, value);
  io.observe(element);
  return () => {
    io.unobserve(element);
    values.delete(element);
  };
}

/**
 * Groups that arrive many at once (a long answer in few deltas, or one shown after it finished) start as
 * placeholders and are drawn when they come within a screen of the view; the last ones are drawn at once. A drawn
 * group stays until it is DRAWN_SCREENS screens from the view; then it goes back to a placeholder of the height it
 * had, unless it is one of the last groups or holds part of the selection. What is in view keeps its place while
 * groups away from it are drawn or given back. A very long answer's groups far from the view wait as runs, each a
 * single placeholder until it comes near.
 */
function useDeferredGroups(generation: number) {
  const fresh = () => ({
    generation,
    starts: new Set<number>(),
    runs: new Set<number>(),
    heights: new Map<number, number>(),
    keptFrom: Number.POSITIVE_INFINITY,
  });
  const live = useRef(fresh());
  if (live.current.generation !== generation) live.current = fresh();
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const anchor = useRef<Anchor | null>(null);
  const observer = useRef<Observed<[number, Pending]> | null>(null);
  const watcher = useRef<Observed<number> | null>(null);

  // The anchor is what shows at the bottom of the view (else at its top): a view at the end stays there.
  const holdAnchor = useCallback((root: HTMLElement | null) => {
    const view = root ? root.getBoundingClientRect() : { left: 0, top: 0, bottom: innerHeight, width: innerWidth };
    const x = view.left + view.width / 2;
    const bottom = Math.min(view.bottom, innerHeight);
    for (const y of [bottom - 2, bottom - 40, bottom - 80, Math.max(view.top, 0) + 1]) {
      const at = document.elementFromPoint?.(x, y);
      if (!at || at === root || !(root ?? document.body).contains(at) || at.closest(".md-pending")) continue;
      anchor.current = { root, element: at, top: at.getBoundingClientRect().top };
      break;
    }
  }, []);

  const observe = useCallback<Observe>(
    (element, start, kind) => {
      const reveal = (at: number, what: Pending) => (what === "run" ? live.current.runs : live.current.starts).add(at);
      if (typeof IntersectionObserver !== "function") {
        reveal(start, kind);
        queueMicrotask(redraw);
        return () => {};
      }
      return observeIn<[number, Pending]>(observer, element, [start, kind], "100% 0px", (entries, root) => {
        let shown = false;
        for (const [entry, pending] of entries) {
          if (!entry.isIntersecting) continue;
          reveal(...pending);
          shown = true;
        }
        if (!shown) return;
        holdAnchor(root);
        redraw();
      });
    },
    [redraw, holdAnchor],
  );

  const watch = useCallback<Watch>(
    (element, start) => {
      if (typeof IntersectionObserver !== "function") return () => {};
      return observeIn(watcher, element, start, `${DRAWN_SCREENS * 100}% 0px`, (entries, root) => {
        const selection = document.getSelection();
        const selected = selection && !selection.isCollapsed ? selection.getRangeAt(0) : undefined;
        let given = false;
        for (const [entry, at] of entries) {
          if (entry.isIntersecting || at >= live.current.keptFrom) continue;
          if (selected?.intersectsNode(entry.target)) continue;
          live.current.heights.set(at, entry.boundingClientRect.height);
          given = live.current.starts.delete(at) || given;
        }
        if (!given) return;
        holdAnchor(root);
        redraw();
      });
    },
    [redraw, holdAnchor],
  );

  useLayoutEffect(() => {
    const held = anchor.current;
    anchor.current = null;
    if (!held || !held.element.isConnected) return;
    const moved = held.element.getBoundingClientRect().top - held.top;
    if (moved === 0) return;
    if (held.root) held.root.scrollTop += moved;
    else scrollBy(0, moved);
  });

  useEffect(
    () => () => {
      observer.current?.io.disconnect();
      watcher.current?.io.disconnect();
    },
    [],
  );

  return { groups: live.current, observe, watch };
}

function BlockList({ text, definitions }: { text: string; definitions: string }) {
  const cache = useRef<{ split: BlockSplit; generation: number } | undefined>(undefined);
  const previous = cache.current;
  const extended = previous !== undefined && text.startsWith(previous.split.source);
  const split =
    extended && text.length === previous.split.source.length
      ? previous.split
      : splitBlocks(text, extended ? previous.split : undefined);
  const generation = previous === undefined ? 0 : extended ? previous.generation : previous.generation + 1;
  cache.current = { split, generation };
  const { groups, observe, watch } = useDeferredGroups(generation);
  const { starts: live, runs, heights } = groups;

  const { blocks } = split;
  const finished = blocks.length - 1;
  // The open block just finished shows what it showed last until its final text is parsed.
  const opened = useRef<{ generation: number; index: number; tree: BlockTree | undefined } | undefined>(undefined);
  const before = opened.current;
  const staleFor = (index: number) =>
    before?.generation === generation && before.index === index ? before.tree : undefined;
  const openShown = (tree: BlockTree | undefined) => {
    opened.current = { generation, index: finished, tree };
  };
  const groupCount = Math.ceil(finished / GROUP_SIZE);
  groups.keptFrom = Math.max(0, groupCount - LIVE_GROUPS) * GROUP_SIZE;
  for (let group = Math.max(0, groupCount - LIVE_GROUPS); group < groupCount; group++) live.add(group * GROUP_SIZE);
  const pending = (start: number, end: number, kind: Pending) => (
    <PendingBlocks
      key={`${generation}:${kind}:${start}`}
      start={start}
      kind={kind}
      height={(kind === "group" && heights.get(start)) || estimatedHeight(blocks, start, end)}
      observe={observe}
    />
  );
  const items = [];
  for (let group = 0; group < groupCount; group++) {
    const start = group * GROUP_SIZE;
    const end = Math.min(start + GROUP_SIZE, finished);
    // A run of groups none of which is drawn yet stays one placeholder.
    if (group % RUN_GROUPS === 0 && !runs.has(start)) {
      const last = Math.min(group + RUN_GROUPS, groupCount);
      let drawn = false;
      for (let other = group; other < last && !drawn; other++) drawn = live.has(other * GROUP_SIZE);
      if (!drawn) {
        items.push(pending(start, Math.min(last * GROUP_SIZE, finished), "run"));
        group = last - 1;
        continue;
      }
      runs.add(start);
    }
    items.push(
      live.has(start) ? (
        <BlockGroup
          key={`${generation}:${start}`}
          blocks={blocks}
          start={start}
          end={end}
          definitions={definitions}
          staleFor={staleFor}
          watch={watch}
        />
      ) : (
        pending(start, end, "group")
      ),
    );
  }
  return (
    <>
      {items}
      <FoldableBlock
        key={`${generation}:open:${finished}`}
        text={blocks[finished]!}
        definitions={definitions}
        onShown={openShown}
      />
    </>
  );
}

function MarkdownMessage({ text, actionContext, streaming = false }: MarkdownMessageProps) {
  const found = useMemo(() => (streaming ? "" : definitions(text)), [text, streaming]);
  const whole = found !== "" && text.length <= WHOLE_LIMIT;
  // Until the whole text is parsed, its blocks stay.
  const wholeTree = useBlockTree(whole ? text : undefined);
  return (
    <ActionContextValue.Provider value={actionContext}>
      <div className="markdown" data-testid="markdown">
        {wholeTree ? <Block text={text} /> : <BlockList text={text} definitions={found} />}
      </div>
    </ActionContextValue.Provider>
  );
}

export default memo(
  MarkdownMessage,
  (a, b) =>
    a.text === b.text &&
    a.streaming === b.streaming &&
    a.actionContext.conversationId === b.actionContext.conversationId &&
    a.actionContext.scheduleId === b.actionContext.scheduleId,
);
