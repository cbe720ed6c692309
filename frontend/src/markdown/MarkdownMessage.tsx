// The Markdown renderer, loaded as its own chunk the first time an assistant text is shown.
import {
  createContext,
  type CSSProperties,
  memo,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ComponentProps,
  type ComponentType,
  type MouseEvent,
} from "react";
import { toJsxRuntime, type Components, type ExtraProps } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { openExternalUrl } from "../bridge/commands";
import { parseActionLink } from "../client/actionLinks";
import { isHighSurrogate } from "../client/text";
import type { ActionContext } from "../client/records";
import { ActionButton } from "./ActionButton";
import type { Element as HastElement, Text } from "hast";
import { EXIT, visit } from "unist-util-visit";
import { nextFrame } from "../kit/nextFrame";
import { definitionsKey, FOOTNOTE_REF_PREFIX, parseBlock, plainKey, type BlockTree } from "./blockTree";
import { createBlockTrees, type BlockTrees, type ParserWorker } from "./blockTrees";
import { definitions, endsOpen, splitBlocks, type BlockSplit } from "./blocks";
import { safeWebUrl } from "./safeWebUrl";
import { COPY_BLOCK, IMAGE_PREFIX, IMAGE_PREVIEW_BLOCKED, showRest, UNSUPPORTED_LINK } from "./texts";

export interface MarkdownMessageProps {
  text: string;
  actionContext: ActionContext;
  /** The text still grows: definitions are left for the finished text. */
  streaming?: boolean;
  /** The control that copies a folded block whole, given by the view that shows the message. */
  copyControl?: CopyControl;
}

export type CopyControl = ComponentType<{ text: string; label: string }>;

const CopyControlValue = createContext<CopyControl | undefined>(undefined);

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

/** Workers that parse a long answer's blocks side by side, leaving a core to the page and one to the rest. */
const PARSER_WORKERS = Math.max(1, Math.min(3, (globalThis.navigator?.hardwareConcurrency ?? 2) - 2));

// One parser for the page: a tree parsed for one message serves every other place that shows the same text.
let pageTrees: BlockTrees | undefined;
export const BlockTreesContext = createContext<BlockTrees | null>(null);

function useBlockTrees(): BlockTrees {
  return (
    useContext(BlockTreesContext) ?? (pageTrees ??= createBlockTrees(startParserWorker, { workers: PARSER_WORKERS }))
  );
}

/** The tree of `source` once it is parsed, else the tree of the latest source asked for before it that has been
 * parsed meanwhile: a block that grows faster than it is parsed still shows its newer texts as they come. The
 * component draws again in the frame after a tree it waits for arrives. */
function useBlockTree(source: string): BlockTree | undefined {
  const trees = useBlockTrees();
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const waiting = useRef<string[]>([]);
  const found = useRef<{ source: string; tree: BlockTree } | undefined>(undefined);
  if (waiting.current.at(-1) !== source) waiting.current.push(source);
  let tree: BlockTree | undefined;
  for (let i = waiting.current.length - 1; i >= 0 && !tree; i--) {
    tree = trees.peek(waiting.current[i]!);
    if (tree) waiting.current.splice(0, i);
  }
  // A tree once drawn for this very source stays, even after the store let it go.
  if (!tree && found.current?.source === source) {
    tree = found.current.tree;
    waiting.current = [source];
  }
  // Asks for the parse; at once on the page when no worker runs.
  if (waiting.current.length > 1 || !tree) {
    const current = trees.get(source);
    if (current) {
      tree = current;
      waiting.current = [source];
    }
  }
  if (tree && waiting.current.length === 1) found.current = { source, tree };
  useEffect(() => {
    if (tree && waiting.current.length === 1) return undefined;
    const removals = waiting.current.map((one) => trees.subscribe(one, redraw));
    // A tree that arrived between the draw and now.
    if (waiting.current.slice(tree ? 1 : 0).some((one) => trees.peek(one) !== undefined)) redraw();
    return () => removals.forEach((remove) => remove());
  });
  return tree;
}

/** A block's footnote references numbered in the answer: each identifier's number, and how often it was cited in
 * the blocks before. */
interface FootnoteStart {
  numbers: Map<string, number>;
  before: Map<string, number>;
}

/** `tree` with its footnote references numbered in the answer, and an empty focusable mark at `revealAt` characters
 * of its text (where the rest of a folded block begins). Copies only what changes. */
function patchTree(
  tree: BlockTree,
  footnotes: FootnoteStart | undefined,
  reveal: { at: number; id: string } | undefined,
): BlockTree {
  const refs = tree.data?.footnotes;
  if ((!footnotes || !refs) && reveal === undefined) return tree;
  const copy = structuredClone(tree);
  if (footnotes && refs) {
    const seen = new Map<string, number>();
    let at = 0;
    visit(copy, "element", (element: HastElement) => {
      if (!element.properties.dataFootnoteRef) return;
      const ref = refs[at++];
      if (!ref) return;
      const count = (seen.get(ref.id) ?? 0) + 1;
      seen.set(ref.id, count);
      const cited = (footnotes.before.get(ref.id) ?? 0) + count;
      element.properties.id = `${FOOTNOTE_REF_PREFIX}${ref.safe}${cited > 1 ? `-${cited}` : ""}`;
      element.children = [{ type: "text", value: String(footnotes.numbers.get(ref.id) ?? "") }];
    });
  }
  if (reveal !== undefined) {
    let left = reveal.at;
    const mark: HastElement = {
      type: "element",
      tagName: "span",
      properties: { id: reveal.id, tabIndex: -1, className: ["md-revealed"], dataTestid: "md-revealed" },
      children: [],
    };
    visit(copy, "text", (node: Text, index, parent) => {
      if (left < 0 || !parent || index === undefined) return;
      if (node.value.length < left) {
        left -= node.value.length;
        return;
      }
      const rest: Text = { type: "text", value: node.value.slice(left) };
      parent.children.splice(index, 1, { type: "text", value: node.value.slice(0, left) }, mark, rest);
      left = -1;
      return EXIT;
    });
  }
  return copy;
}

/** The length of the text in `tree`. */
function textLength(tree: BlockTree): number {
  let length = 0;
  visit(tree, "text", (node: Text) => void (length += node.value.length));
  return length;
}

interface BlockProps {
  /** The store key of the block's text (see `plainKey` and `definitionsKey`). */
  source: string;
  footnotes?: FootnoteStart;
  /** Where the rest of a folded block begins, and the id of the mark put there. */
  reveal?: { at: number; id: string };
  /** Only the footnote section of the tree. */
  footnoteSection?: boolean;
  /** A line break goes before what the block draws, as between the elements of a text parsed whole. */
  lead?: boolean;
  /** Hears the tree it shows after each draw. */
  onShown?: (tree: BlockTree | undefined) => void;
}

/** One Markdown text. Until its tree is parsed, the tree shown before stays: a block keeps its place and its
 * elements while its text grows, finishes or has definitions added. */
const Block = memo(function Block({ source, footnotes, reveal, footnoteSection, lead, onShown }: BlockProps) {
  const shown = useRef<BlockTree | undefined>(undefined);
  const tree = useBlockTree(source) ?? shown.current;
  useLayoutEffect(() => {
    shown.current = tree;
    onShown?.(tree);
  });
  return useMemo(() => {
    if (!tree) return null;
    let drawn = footnoteSection ? footnotesOf(tree) : patchTree(tree, footnotes, reveal);
    if (lead && drawn.children.length > 0)
      drawn = { ...drawn, children: [{ type: "text", value: "\n" }, ...drawn.children] };
    return toJsxRuntime(drawn, renderOptions);
  }, [tree, footnotes, reveal, footnoteSection, lead]);
});

/** The footnote section of `tree` alone. */
function footnotesOf(tree: BlockTree): BlockTree {
  return {
    type: "root",
    children: tree.children.filter((node) => node.type === "element" && node.properties.dataFootnotes),
  };
}

/** A block longer than this shows its first lines up to this length and a control that shows the rest. */
export const FOLD_LIMIT = 16_000;
/** Blocks in a group: a long answer's page holds few boxes for the engine to track. */
const GROUP_SIZE = 64;
/** The last groups of many that arrive at once are drawn at once, the others over the next frames. */
const LIVE_GROUPS = 2;
/** Groups filled in a frame. */
const FILL_GROUPS = 6;

/** Where a long block folds: after the last line break within the limit, else at the limit. */
export function foldAt(text: string): number {
  const newline = text.lastIndexOf("\n", FOLD_LIMIT - 1);
  if (newline > 0) return newline + 1;
  return isHighSurrogate(text.charCodeAt(FOLD_LIMIT - 1)) ? FOLD_LIMIT - 1 : FOLD_LIMIT;
}

/** The store key of a block: a finished answer's blocks that may cite a definition are parsed with them. */
function blockSource(text: string, definitions: string | undefined): string {
  if (definitions === undefined || !text.includes("[")) return plainKey(text);
  return definitionsKey(text, endsOpen(text) ? "" : definitions);
}

interface FoldableProps {
  text: string;
  definitions: string | undefined;
  footnotes: FootnoteStart | undefined;
  open: boolean;
  onOpen: () => void;
  /** The block is still being written. */
  writing: boolean;
  lead: boolean;
}

/** A block; a long one folds after its first lines until the reader opens it. Once open, focus goes to where the
 * rest begins; the fold's control stays until then, so focus never falls to the page. */
function FoldableBlock({ text, definitions, footnotes, open, onOpen, writing, lead }: FoldableProps) {
  const Copy = useContext(CopyControlValue);
  const folds = text.length > FOLD_LIMIT;
  const markId = useId();
  const [reveal, setReveal] = useState<{ at: number; id: string } | undefined>(undefined);
  const [revealed, setRevealed] = useState(false);
  const head = folds && !open ? text.slice(0, foldAt(text)) : text;
  const headTree = useRef<BlockTree | undefined>(undefined);
  const focusMark = useRef(false);
  const onShown = useCallback(
    (tree: BlockTree | undefined) => {
      if (!open || !folds) headTree.current = tree;
      else if (tree && tree !== headTree.current && !revealed) setRevealed(true);
    },
    [open, folds, revealed],
  );
  useLayoutEffect(() => {
    if (!revealed || !focusMark.current) return;
    focusMark.current = false;
    document.getElementById(markId)?.focus();
  }, [revealed, markId]);
  const onReveal = () => {
    if (headTree.current) setReveal({ at: textLength(headTree.current), id: markId });
    focusMark.current = true;
    onOpen();
  };
  const control = folds && !(open && revealed) && (
    <span className="md-fold-row">
      <button
        type="button"
        className="md-fold"
        data-testid="md-fold"
        aria-expanded={open}
        aria-disabled={open || undefined}
        onClick={open ? undefined : onReveal}
      >
        <span aria-live={writing ? "off" : "polite"}>{showRest(text.length - foldAt(text))}</span>
      </button>
      {Copy && <Copy text={text.replace(/[\r\n]+$/, "")} label={COPY_BLOCK} />}
    </span>
  );
  return (
    <>
      <Block
        source={blockSource(head, definitions)}
        footnotes={footnotes}
        reveal={open ? reveal : undefined}
        lead={lead}
        onShown={onShown}
      />
      {control}
    </>
  );
}

interface GroupProps {
  texts: string[];
  /** The index of the group's first block. */
  start: number;
  /** Drawn later: an empty box of the group's likely height. */
  pending: boolean;
  definitions: string | undefined;
  footnotes: (FootnoteStart | undefined)[];
  opened: ReadonlySet<number>;
  openVersion: number;
  onOpen: (index: number) => void;
  /** The answer's last block is still being written. */
  writing: boolean;
  onBox: (element: HTMLDivElement | null) => void;
}

const sameItems = <T,>(a: T[], b: T[]) => a.length === b.length && a.every((item, i) => item === b[i]);

// A group of blocks is drawn again only when one of its blocks' texts (its identity) or what it is drawn with
// changes: a new delta costs the same however long the answer has grown. The engine lays out and paints only the
// groups near the view; the others keep the size they had (`content-visibility`), and all of the text stays in the
// page for selection, find, keys and screen readers.
const BlockGroup = memo(
  function BlockGroup({ texts, start, pending, definitions, footnotes, opened, onOpen, writing, onBox }: GroupProps) {
    const height = estimatedHeight(texts);
    const style = pending ? { height } : ({ containIntrinsicSize: `auto ${height}px` } as CSSProperties);
    return (
      <div ref={onBox} className={pending ? "md-group md-group-pending" : "md-group"} style={style}>
        {!pending &&
          texts.map((text, i) => (
            <FoldableBlock
              key={i}
              text={text}
              definitions={definitions}
              footnotes={footnotes[i]}
              open={opened.has(start + i)}
              onOpen={() => onOpen(start + i)}
              writing={writing && i === texts.length - 1}
              lead={start + i > 0}
            />
          ))}
      </div>
    );
  },
  (a, b) =>
    a.start === b.start &&
    a.pending === b.pending &&
    a.definitions === b.definitions &&
    a.openVersion === b.openVersion &&
    a.writing === b.writing &&
    sameItems(a.texts, b.texts) &&
    sameItems(a.footnotes, b.footnotes),
);

/** A rough height for blocks not drawn yet, so that the scroll bar and the position stay near right. */
function estimatedHeight(texts: string[]): number {
  let height = 0;
  for (const text of texts) height += 22 * Math.max(1, Math.ceil(Math.min(text.length, FOLD_LIMIT) / 90)) + 12;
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

/** Keeps what is in view in place while groups above it change height (drawn late, or laid out again as they come
 * near the view): the engine does not anchor the scroll position itself. Returns the ref for each group's box. */
function useScrollAnchor(): (element: HTMLDivElement | null) => (() => void) | undefined {
  const observer = useRef<ResizeObserver | null>(null);
  const heights = useRef(new Map<Element, number>());
  const root = useRef<HTMLElement | null | undefined>(undefined);
  useEffect(() => () => observer.current?.disconnect(), []);
  return useCallback((element: HTMLDivElement | null) => {
    if (!element || typeof ResizeObserver !== "function") return undefined;
    if (!observer.current) {
      observer.current = new ResizeObserver((entries) => {
        root.current ??= scrollParent(element);
        const top = root.current ? root.current.getBoundingClientRect().top : 0;
        let shift = 0;
        for (const entry of entries) {
          const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
          const before = heights.current.get(entry.target);
          heights.current.set(entry.target, height);
          if (!entry.target.isConnected) heights.current.delete(entry.target);
          // Only a box that changed is placed: each geometry query on a long answer's page is costly.
          else if (before !== undefined && height !== before && entry.target.getBoundingClientRect().bottom <= top + 1)
            shift += height - before;
        }
        if (shift === 0) return;
        if (root.current) root.current.scrollTop += shift;
        else scrollBy(0, shift);
      });
    }
    observer.current.observe(element);
    return () => {
      observer.current?.unobserve(element);
      heights.current.delete(element);
    };
  }, []);
}

/** Footnote numbering across the answer's blocks, from their parsed trees (asked for and heard of here), and the
 * source of the footnote section at the end. Nothing while the answer has no definitions. */
function useFootnotes(blocks: string[], sources: (string | undefined)[], definitions: string | undefined) {
  const trees = useBlockTrees();
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const wanted = definitions !== undefined && definitions.includes("[^");
  const cited = wanted ? sources.filter((source, i) => source !== undefined && blocks[i]!.includes("[^")) : [];
  const key = cited.join("\u0001");
  useEffect(() => {
    const removals = cited.map((source) => trees.subscribe(source!, redraw));
    return () => removals.forEach((remove) => remove());
    // The sources' keys are what matters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [trees, key]);
  const starts: (FootnoteStart | undefined)[] = [];
  if (!wanted) return { starts, section: undefined };
  const numbers = new Map<string, number>();
  const counts = new Map<string, number>();
  const labels: string[] = [];
  for (let i = 0; i < blocks.length; i++) {
    const source = sources[i];
    if (source === undefined || !blocks[i]!.includes("[^")) continue;
    const refs = (trees.peek(source) ?? trees.get(source))?.data?.footnotes;
    if (!refs) continue;
    starts[i] = { numbers, before: new Map(counts) };
    for (const ref of refs) {
      if (!numbers.has(ref.id)) numbers.set(ref.id, numbers.size + 1);
      counts.set(ref.id, (counts.get(ref.id) ?? 0) + 1);
      labels.push(`[^${ref.label}]`);
    }
  }
  return { starts, section: labels.length > 0 ? plainKey(`${definitions}\n\n${labels.join("")}\n`) : undefined };
}

function BlockList({
  text,
  definitions,
  streaming,
}: {
  text: string;
  definitions: string | undefined;
  streaming: boolean;
}) {
  const cache = useRef<{ split: BlockSplit; generation: number; final: boolean } | undefined>(undefined);
  const previous = cache.current;
  const final = !streaming;
  const extended = previous !== undefined && text.startsWith(previous.split.source);
  const split =
    extended && text.length === previous.split.source.length && final === previous.final
      ? previous.split
      : splitBlocks(text, extended ? previous.split : undefined, final);
  const generation = previous === undefined ? 0 : extended ? previous.generation : previous.generation + 1;
  cache.current = { split, generation, final };
  const { blocks } = split;
  const groupCount = Math.ceil(blocks.length / GROUP_SIZE);

  // Groups that arrived many at once and wait to be drawn, the last of them drawn first; and the blocks the reader
  // opened. Both start afresh with a new text.
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const live = useRef({ generation: -1, count: 0, waiting: [] as number[], opened: new Set<number>(), version: 0 });
  if (live.current.generation !== generation)
    live.current = { generation, count: 0, waiting: [], opened: new Set(), version: 0 };
  const state = live.current;
  for (let group = state.count; group < groupCount - LIVE_GROUPS; group++) state.waiting.push(group);
  state.count = Math.max(state.count, groupCount);
  const waiting = new Set(state.waiting);
  useEffect(() => {
    if (state.waiting.length === 0) return undefined;
    return nextFrame(() => {
      state.waiting.splice(-FILL_GROUPS);
      redraw();
    });
  });
  const onOpen = useCallback(
    (index: number) => {
      state.opened.add(index);
      state.version++;
      redraw();
    },
    [state],
  );
  const onBox = useScrollAnchor();

  const sources = blocks.map((block, i) =>
    waiting.has(Math.floor(i / GROUP_SIZE)) || block.length > FOLD_LIMIT ? undefined : blockSource(block, definitions),
  );
  const footnotes = useFootnotes(blocks, sources, definitions);
  const items = [];
  for (let group = 0; group < groupCount; group++) {
    const start = group * GROUP_SIZE;
    const end = Math.min(start + GROUP_SIZE, blocks.length);
    items.push(
      <BlockGroup
        key={`${generation}:${group}`}
        texts={blocks.slice(start, end)}
        start={start}
        pending={waiting.has(group)}
        definitions={definitions}
        footnotes={footnotes.starts.slice(start, end)}
        opened={state.opened}
        openVersion={state.version}
        onOpen={onOpen}
        writing={streaming && end === blocks.length}
        onBox={onBox}
      />,
    );
  }
  return (
    <>
      {items}
      {footnotes.section !== undefined && <Block source={footnotes.section} footnoteSection lead />}
    </>
  );
}

/** The text parsed whole and drawn in one: what the answer's blocks, drawn apart, must add up to. */
export function WholeMarkdown({ text }: { text: string }) {
  return <div className="markdown">{toJsxRuntime(parseBlock(plainKey(text)), renderOptions)}</div>;
}

const FOCUSABLE = "a[href], button, [tabindex]";

/** While an element of the answer has the focus, a draw that replaces it (a block drawn anew as it finishes or gets
 * its definitions) gives the focus to the element now at its place, never to the page. */
function useFocusKept() {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = root.current;
    if (!element || typeof MutationObserver !== "function") return undefined;
    let held: { target: HTMLElement; index: number } | undefined;
    const observer = new MutationObserver(() => {
      if (!held || held.target.isConnected) return;
      const { index } = held;
      held = undefined;
      observer.disconnect();
      if (document.activeElement && document.activeElement !== document.body) return;
      const candidates = element.querySelectorAll<HTMLElement>(FOCUSABLE);
      candidates[Math.min(index, candidates.length - 1)]?.focus({ preventScroll: true });
    });
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target as HTMLElement;
      held = { target, index: [...element.querySelectorAll(FOCUSABLE)].indexOf(target) };
      observer.observe(element, { childList: true, subtree: true });
    };
    const onFocusOut = (event: FocusEvent) => {
      if (event.relatedTarget && element.contains(event.relatedTarget as Node)) return;
      if (!(event.target as HTMLElement).isConnected) return;
      held = undefined;
      observer.disconnect();
    };
    element.addEventListener("focusin", onFocusIn);
    element.addEventListener("focusout", onFocusOut);
    return () => {
      observer.disconnect();
      element.removeEventListener("focusin", onFocusIn);
      element.removeEventListener("focusout", onFocusOut);
    };
  }, []);
  return root;
}

function MarkdownMessage({ text, actionContext, streaming = false, copyControl }: MarkdownMessageProps) {
  // Definitions are read from the finished text; while it streams, its blocks are parsed as they stand.
  const found = useMemo(() => (streaming ? undefined : definitions(text)), [text, streaming]);
  const root = useFocusKept();
  return (
    <ActionContextValue.Provider value={actionContext}>
      <CopyControlValue.Provider value={copyControl}>
        <div className="markdown" data-testid="markdown" ref={root}>
          <BlockList text={text} definitions={found || undefined} streaming={streaming} />
        </div>
      </CopyControlValue.Provider>
    </ActionContextValue.Provider>
  );
}

export default memo(
  MarkdownMessage,
  (a, b) =>
    a.text === b.text &&
    a.streaming === b.streaming &&
    a.copyControl === b.copyControl &&
    a.actionContext.conversationId === b.actionContext.conversationId &&
    a.actionContext.scheduleId === b.actionContext.scheduleId,
);
