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
  type RefObject,
} from "react";
import { toJsxRuntime, type Components, type ExtraProps } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { openExternalUrl } from "../bridge/commands";
import { usableCores } from "../bridge/transport";
import { parseActionLink } from "../client/actionLinks";
import { isHighSurrogate } from "../client/text";
import type { ActionContext } from "../client/records";
import { ActionButton } from "./ActionButton";
import type { Element as HastElement, Text } from "hast";
import { EXIT, visit } from "unist-util-visit";
import {
  FOOTNOTE_REF_PREFIX,
  isFootnoteLink,
  parseBlock,
  plainKey,
  type BlockTree,
  type FootnoteRef,
} from "./blockTree";
import { createBlockTrees, type BlockTrees, type ParserWorker } from "./blockTrees";
import { createWholeReads, type WholeReads } from "./wholeReads";
import {
  advance,
  continues,
  footnoteCitations,
  freshSplit,
  groupItems,
  GROUP_SIZE,
  restAt,
  tailOf,
  type AnswerSplit,
  type FootnoteStart,
  type Item,
  type WholeMemo,
} from "./answerSplit";
import { nextFrame } from "../kit/nextFrame";
import { ListAnchored } from "../kit/listAnchor";
import { bottomPadding, isAtEnd } from "../kit/scrollEnd";
import { safeWebUrl } from "./safeWebUrl";
import { COPY_BLOCK, IMAGE_PREFIX, IMAGE_PREVIEW_BLOCKED, showRest, UNSUPPORTED_LINK } from "./texts";

export interface MarkdownMessageProps {
  text: string;
  /** The message the text is of: its reading is kept for the page's run while the text stays the same. */
  messageId?: string;
  actionContext: ActionContext;
  /** The text still grows: definitions are left for the finished text. */
  streaming?: boolean;
  /** The control that copies a folded block whole, given by the view that shows the message. */
  copyControl?: ComponentType<{ text: string; label: string }>;
}

const CopyControlValue = createContext<MarkdownMessageProps["copyControl"]>(undefined);

const ActionContextValue = createContext<ActionContext>({ conversationId: "" });

/** Where the block being drawn begins in the answer's text. */
const BlockStart = createContext(0);

/** What the ids of an answer begin with (none for a text drawn whole on its own): unique in the page, so that the
 * ids its footnotes draw, and what points at them, stay its own. */
const IdScope = createContext("");

/** Moves the focus to the element of the answer with an id, as a footnote link asks. */
const FootnoteJump = createContext<(id: string) => void>((id) => {
  const target = document.getElementById(id);
  if (target) reach(target);
});

const preventNavigation = (event: MouseEvent) => event.preventDefault();

/** A link: an action link's button; a web link, opened outside the page; a footnote reference or a note's back-link,
 * which moves the focus within the answer; else its text, marked blocked. None navigates the page. */
function Link({ href, children, node, className, ...props }: ComponentProps<"a"> & ExtraProps) {
  const context = useContext(ActionContextValue);
  const jump = useContext(FootnoteJump);
  const start = useContext(BlockStart);
  const offset = node?.properties?.dataAt;
  const at = typeof offset === "number" ? start + offset : undefined;
  // A reference-style link carries its target only as the (already filtered) href.
  const raw = node?.properties?.dataActionHref;
  const actionHref = typeof raw === "string" ? raw : href && parseActionLink(href) ? href : undefined;
  if (actionHref !== undefined) {
    return (
      <ActionButton href={actionHref} context={context} at={at} title={props.title}>
        {children}
      </ActionButton>
    );
  }
  const footnote = node !== undefined && href !== undefined && isFootnoteLink(node);
  const target = footnote ? href : href && safeWebUrl(href);
  if (!target) {
    return (
      <span className="md-blocked-link" title={UNSUPPORTED_LINK}>
        {children}
      </span>
    );
  }
  const onClick = (event: MouseEvent) => {
    event.preventDefault();
    if (footnote) jump(target.slice(1));
    else openExternalUrl(target).catch(() => {});
  };
  return (
    <a
      // A footnote link keeps its id and description.
      {...(footnote ? props : {})}
      href={target}
      title={props.title}
      className={footnote && className ? `md-link ${className}` : "md-link"}
      data-at={at}
      onClick={onClick}
      onAuxClick={preventNavigation}
      draggable={false}
    >
      {children}
    </a>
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
  passNode: true,
};

function startParserWorker(): ParserWorker | undefined {
  if (typeof Worker !== "function") return undefined;
  return new Worker(new URL("./blockTree.worker.ts", import.meta.url), { type: "module" }) as ParserWorker;
}

/** Workers that parse a long answer's blocks side by side, leaving a core to the page and one to the rest. */
const PARSER_WORKERS = Math.max(1, Math.min(3, usableCores() - 2));

// One parser for the page: a tree parsed for one message serves every other place that shows the same text.
let pageTrees: BlockTrees | undefined;
export const BlockTreesContext = createContext<BlockTrees | null>(null);

const thePageTrees = () => (pageTrees ??= createBlockTrees(startParserWorker, { workers: PARSER_WORKERS }));

function useBlockTrees(): BlockTrees {
  return useContext(BlockTreesContext) ?? thePageTrees();
}

// The answers read whole in this run of the page.
let pageReads: WholeReads | undefined;
export const WholeReadsContext = createContext<WholeReads | null>(null);

function useWholeReads(): WholeReads {
  return useContext(WholeReadsContext) ?? (pageReads ??= createWholeReads());
}

/** Starts the page's parser ahead of an answer on its way. */
export function warmParser() {
  thePageTrees().warm();
}

/** Redraws the component once any of `keys` is parsed. */
function useParsed(trees: BlockTrees, keys: string[], redraw: () => void) {
  const joined = keys.join("\u0001");
  useEffect(() => {
    if (keys.length === 0) return undefined;
    const removals = keys.map((key) => trees.subscribe(key, redraw));
    if (keys.some((key) => trees.peek(key) !== undefined)) redraw();
    return () => removals.forEach((remove) => remove());
    // The keys' texts are what matters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [trees, joined, redraw]);
}

/** The tree of `source` once it is parsed, else the tree of the latest source asked for before it that has been
 * parsed meanwhile: a block that grows faster than it is parsed still shows its newer texts as they come. The
 * component draws again in the frame after a tree it waits for arrives. */
function useBlockTree(source: string, given: BlockTree | undefined): BlockTree | undefined {
  const trees = useBlockTrees();
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const waiting = useRef<string[]>([]);
  const found = useRef<{ source: string; tree: BlockTree } | undefined>(undefined);
  if (given) waiting.current = [source];
  else if (waiting.current.at(-1) !== source) waiting.current.push(source);
  let tree = given;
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

const TABLE_PARTS = new Set(["table", "thead", "tbody", "tfoot", "tr"]);

/** The ids of a block's footnote references, numbered in the answer. */
function referenceIds(refs: FootnoteRef[], footnotes: FootnoteStart): string[] {
  const seen = new Map<string, number>();
  return refs.map((ref) => {
    const count = (seen.get(ref.id) ?? 0) + 1;
    seen.set(ref.id, count);
    const cited = (footnotes.before.get(ref.id) ?? 0) + count;
    return `${FOOTNOTE_REF_PREFIX}${ref.safe}${cited > 1 ? `-${cited}` : ""}`;
  });
}

/** `tree` with its footnote references numbered in the answer, every id and what points at one (a footnote link's
 * target, a reference's description) begun with `scope`, and an empty focusable mark at `reveal.at` characters of
 * its text (where the rest of a folded block begins). Copies only what changes. */
function patchTree(
  tree: BlockTree,
  footnotes: FootnoteStart | undefined,
  reveal: { at: number; id: string } | undefined,
  scope: string,
): BlockTree {
  const refs = tree.data?.footnotes;
  const scoped = scope !== "" && tree.data?.ids === true;
  if ((!footnotes || !refs) && reveal === undefined && !scoped) return tree;
  const copy = structuredClone(tree);
  const ids = footnotes && refs ? referenceIds(refs, footnotes) : [];
  let at = 0;
  visit(copy, "element", (element: HastElement) => {
    const { properties } = element;
    const ref = refs?.[at];
    if (properties.dataFootnoteRef && footnotes && ref) {
      properties.id = ids[at++]!;
      element.children = [{ type: "text", value: String(footnotes.numbers.get(ref.id) ?? "") }];
    }
    if (!scoped) return;
    if (typeof properties.id === "string") properties.id = scope + properties.id;
    if (Array.isArray(properties.ariaDescribedBy))
      properties.ariaDescribedBy = properties.ariaDescribedBy.map((id) => scope + String(id));
    if (isFootnoteLink(element)) properties.href = `#${scope}${String(properties.href).slice(1)}`;
  });
  if (reveal !== undefined) {
    let left = reveal.at;
    const mark: HastElement = {
      type: "element",
      tagName: "span",
      properties: { id: reveal.id, tabIndex: -1, className: ["md-revealed"], dataTestid: "md-revealed" },
      children: [],
    };
    visit(copy, "text", (node: Text, index, parent) => {
      if (!parent || index === undefined) return;
      if (node.value.length < left) {
        left -= node.value.length;
        return;
      }
      // Between a table's rows only cells may stand: the mark goes to the start of the next text.
      if (parent.type === "element" && TABLE_PARTS.has(parent.tagName)) {
        left = 0;
        return;
      }
      const rest: Text = { type: "text", value: node.value.slice(left) };
      parent.children.splice(index, 1, { type: "text", value: node.value.slice(0, left) }, mark, rest);
      return EXIT;
    });
  }
  return copy;
}

function textLength(tree: BlockTree): number {
  let length = 0;
  visit(tree, "text", (node: Text) => void (length += node.value.length));
  return length;
}

interface BlockProps {
  /** The store key of the block's text (see `plainKey` and `resolvedKey`). */
  source: string;
  /** Its tree, when it is not the store's (a share of the answer read whole). */
  given?: BlockTree;
  /** Where the block begins in the answer's text. */
  start: number;
  footnotes?: FootnoteStart;
  /** Where the rest of a folded block begins, and the id of the mark put there. */
  reveal?: { at: number; id: string };
  /** A line break goes before what the block draws, as between the elements of a text parsed whole. */
  lead?: boolean;
  /** Hears the tree it shows after each draw. */
  onShown?: (tree: BlockTree | undefined) => void;
  /** The answer's footnote section. */
  section?: boolean;
}

/** One Markdown text. Until its tree is parsed, the tree shown before stays: a block keeps its place and its
 * elements while its text grows, finishes or has definitions added. */
const Block = memo(function Block({ source, given, start, footnotes, reveal, lead, onShown, section }: BlockProps) {
  const shown = useRef<BlockTree | undefined>(undefined);
  const tree = useBlockTree(source, given) ?? shown.current;
  const answerScope = useContext(IdScope);
  useLayoutEffect(() => {
    shown.current = tree;
    onShown?.(tree);
  });
  return useMemo(() => {
    if (!tree) return null;
    // Ids are the answer's where its footnotes are numbered as a whole (the blocks that cite them, the blocks of
    // the answer read whole, and their section); a text parsed as it stands (while the answer streams, or is drawn a few blocks a frame) keeps its
    // own apart, with its own section, if any.
    const whole = section || given !== undefined || tree.data?.footnotes !== undefined;
    const scope = answerScope && !whole ? `${answerScope}${start}-` : answerScope;
    let drawn = patchTree(tree, footnotes, reveal, scope);
    if (lead && drawn.children.length > 0)
      drawn = { ...drawn, children: [{ type: "text", value: "\n" }, ...drawn.children] };
    return <BlockStart.Provider value={start}>{toJsxRuntime(drawn, renderOptions)}</BlockStart.Provider>;
  }, [tree, given, footnotes, reveal, lead, start, answerScope, section]);
});

/** A block longer than this shows its first lines up to this length and a control that shows the rest. */
export const FOLD_LIMIT = 16_000;

/** Whether a block draws folded until it is opened: a long one that is a node of its own. */
const isFolding = (item: Item) => item.text.length > FOLD_LIMIT && item.node;

/** Where a long block folds: after the last line break within the limit, else at the limit. */
function foldAt(text: string): number {
  const newline = text.lastIndexOf("\n", FOLD_LIMIT - 1);
  if (newline > 0) return newline + 1;
  return isHighSurrogate(text.charCodeAt(FOLD_LIMIT - 1)) ? FOLD_LIMIT - 1 : FOLD_LIMIT;
}

/** The store key a block is drawn with: a long one shows its head, until the reader opens it. */
const drawnKey = (item: Item, open: boolean) =>
  item.text.length > FOLD_LIMIT && !(open && item.node) ? item.keyOf(item.text.slice(0, foldAt(item.text))) : item.key;

/** The folds the reader opened: where each block begins in the answer's text, and the head it showed folded. A block
 * is the one opened when it begins there and shows that head, however the blocks before it were counted: the text
 * read whole may find them otherwise than the text read as it grew. */
type Opened = Map<number, string>;

const foldHead = (item: Item) => item.text.slice(0, foldAt(item.text));

const isOpen = (opened: Opened, item: Item) =>
  item.text.length > FOLD_LIMIT && opened.get(item.start) === foldHead(item);

interface FoldableProps {
  item: Item;
  open: boolean;
  onOpen: (item: Item) => void;
  /** The block is still being written. */
  writing: boolean;
  lead: boolean;
}

/** A block; a long one folds after its first lines until the reader opens it. Once open, focus goes to where the
 * rest begins; the fold's control stays until then, so focus never falls to the page. Drawn again only when what it
 * is drawn with changes: a block added to its group leaves the others be. */
const FoldableBlock = memo(function FoldableBlock({ item, open, onOpen, writing, lead }: FoldableProps) {
  const { text } = item;
  const Copy = useContext(CopyControlValue);
  const folds = isFolding(item);
  const markId = useId();
  const [reveal, setReveal] = useState<{ at: number; id: string } | undefined>(undefined);
  const [revealed, setRevealed] = useState(false);
  const source = drawnKey(item, open);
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
    onOpen(item);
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
        source={source}
        given={item.whole && source === item.key ? item.tree : undefined}
        start={item.start}
        footnotes={item.footnotes}
        reveal={open ? reveal : undefined}
        lead={lead}
        onShown={onShown}
      />
      {control}
    </>
  );
});

interface GroupProps {
  items: readonly Item[];
  /** The index of the group's first block. */
  first: number;
  opened: Opened;
  openVersion: number;
  onOpen: (item: Item) => void;
  /** The answer's last block is still being written. */
  writing: boolean;
  onBox: (element: HTMLDivElement | null) => void;
}

// A group of blocks is drawn again only when its list of blocks (kept while none of them changes) or what it is
// drawn with changes: a new delta costs the same however long the answer has grown. The engine lays out and paints
// only the groups near the view; the others keep the size they had (`content-visibility`), and all of the text
// stays in the page for selection, find, keys and screen readers.
const BlockGroup = memo(
  function BlockGroup({ items, first, opened, onOpen, writing, onBox }: GroupProps) {
    const style = { containIntrinsicSize: `auto ${estimatedHeight(items)}px` } as CSSProperties;
    return (
      <div ref={onBox} className="md-group" style={style}>
        {items.map((item, i) => (
          // Keyed by where it begins: a block drawn alike keeps its elements when the blocks before it are counted
          // otherwise.
          <FoldableBlock
            key={item.start}
            item={item}
            open={isOpen(opened, item)}
            onOpen={onOpen}
            writing={writing && i === items.length - 1}
            lead={first + i > 0}
          />
        ))}
      </div>
    );
  },
  (a, b) => a.items === b.items && a.first === b.first && a.openVersion === b.openVersion && a.writing === b.writing,
);

/** A rough height for blocks not laid out yet, so that the scroll bar and the position stay near right. */
function estimatedHeight(items: readonly Item[]): number {
  let height = 0;
  for (const { text } of items) height += 22 * Math.max(1, Math.ceil(Math.min(text.length, FOLD_LIMIT) / 90)) + 12;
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

/** Keeps what is in view in place while groups above it change height (laid out again as they come near the
 * view): the engine does not anchor the scroll position itself. Returns the ref for each group's box. A list that
 * anchors its view itself is left to do so. */
function useScrollAnchor(): (element: HTMLDivElement | null) => (() => void) | undefined {
  const anchored = useContext(ListAnchored);
  const observer = useRef<ResizeObserver | null>(null);
  const heights = useRef(new Map<Element, number>());
  const root = useRef<HTMLElement | null | undefined>(undefined);
  useEffect(() => () => observer.current?.disconnect(), []);
  const observe = useCallback((element: HTMLDivElement | null) => {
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
        // A view at its end is kept there by the list that holds the answer (which has placed it by now): moving it
        // would leave the end behind.
        const scroller = root.current ?? document.scrollingElement;
        if (scroller && isAtEnd(scroller, root.current ? bottomPadding(root.current) : 0)) return;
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
  return anchored ? ignoreBox : observe;
}

const ignoreBox = () => undefined;

/** Brings `target` into the view of the box that scrolls it, when it is not all in view: to the middle, or its top
 * to the top when it is taller than the view. */
function bringIntoView(target: HTMLElement) {
  const box = scrollParent(target);
  const view = box ? box.getBoundingClientRect() : { top: 0, bottom: innerHeight };
  const { top, bottom, height } = target.getBoundingClientRect();
  if (top >= view.top && bottom <= view.bottom) return;
  target.scrollIntoView?.({ block: height > view.bottom - view.top ? "start" : "center", inline: "nearest" });
}

/** Gives `target` the focus and brings it into view, again after the blocks around it, laid out as they come near
 * the view, have taken their size. */
function reach(target: HTMLElement) {
  target.focus({ preventScroll: true });
  bringIntoView(target);
  nextFrame(() => nextFrame(() => document.activeElement === target && bringIntoView(target)));
}

/** How long a footnote link waits for its target to be drawn. */
const JUMP_WAIT_MS = 10_000;

/** Moves the focus to the element of the answer with an id and brings it into view. One not drawn yet (a note while
 * the answer's section is parsed, a reference in a block drawn in a later frame, or in the folded rest of a block,
 * which `reveal` opens) takes the focus once it is drawn, unless the reader moves on first. */
function useJump(root: RefObject<HTMLElement | null>, reveal: RefObject<(id: string) => void>) {
  const waiting = useRef<(() => void) | undefined>(undefined);
  useEffect(() => () => waiting.current?.(), []);
  return useCallback(
    (id: string) => {
      waiting.current?.();
      const found = () => {
        const target = document.getElementById(id);
        return target && root.current?.contains(target) ? target : null;
      };
      const now = found();
      if (now) return reach(now);
      const box = root.current;
      if (!box || typeof MutationObserver !== "function") return;
      const observer = new MutationObserver(() => {
        const target = found();
        if (!target) return;
        stop();
        reach(target);
      });
      const stop = () => {
        observer.disconnect();
        clearTimeout(timer);
        document.removeEventListener("keydown", stop, true);
        document.removeEventListener("pointerdown", stop, true);
        waiting.current = undefined;
      };
      const timer = setTimeout(stop, JUMP_WAIT_MS);
      observer.observe(box, { childList: true, subtree: true });
      document.addEventListener("keydown", stop, true);
      document.addEventListener("pointerdown", stop, true);
      waiting.current = stop;
      reveal.current(id);
    },
    [root, reveal],
  );
}

/** Asks for the tree `item` is drawn with, unless it is known: a tree its split read is kept at once. */
function ask(trees: BlockTrees, item: Item, open: boolean): BlockTree | undefined {
  const key = drawnKey(item, open);
  if (item.whole && key === item.key) return item.tree;
  if (item.tree && key === item.key) trees.put(key, item.tree);
  return trees.get(key);
}

/** The tree a block is drawn with when it does not fold: its own, else the store's, while the store keeps it. */
function drawnTree(trees: BlockTrees, item: Item): BlockTree | undefined {
  if (isFolding(item)) return undefined;
  return item.whole ? item.tree : (trees.peek(item.key) ?? item.tree);
}

/** Whether a block drawn with `drawn` draws what `whole` draws: not when it numbers footnotes of its own. */
function readsAlike(drawn: BlockTree | undefined, whole: BlockTree | undefined): boolean {
  if (!drawn || !whole || drawn.data?.footnotes !== undefined || whole.data?.footnotes !== undefined) return false;
  return drawn.data?.ids === whole.data?.ids && sameValue(drawn.children, whole.children);
}

/** Deep equality of plain data (trees as they travel from a worker). */
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    return a.every((one, i) => sameValue(one, b[i]));
  }
  if (Array.isArray(b)) return false;
  const [x, y] = [a as Record<string, unknown>, b as Record<string, unknown>];
  const keys = Object.keys(x).filter((key) => x[key] !== undefined);
  if (keys.length !== Object.keys(y).filter((key) => y[key] !== undefined).length) return false;
  return keys.every((key) => sameValue(x[key], y[key]));
}

/** What a draw shows of an answer: its first `count` blocks and the open text; `added` are the blocks it draws
 * beyond those drawn before. */
interface Snapshot {
  generation: number;
  count: number;
  tail: Item | undefined;
  added: Item[];
}

/** Blocks a draw adds at most at first: a long answer that came at once is drawn over several frames, and the trees
 * a draw waits for stay well within what the store keeps. A draw that took less than half of DRAW_MS lets the next
 * add twice as many, up to DRAWN_MOST, and one that took longer half as many: a larger draw of a long answer costs
 * less a block, for the engine lays out only the groups that come near the view. */
export const DRAWN_PER_FRAME = 128;
const DRAWN_MOST = 256;
const DRAW_MS = 40;

/** Where the text a draw shows ends: a long open text shows its head. */
function shownEnd(split: AnswerSplit, { count, tail }: Snapshot): number {
  if (tail) return tail.start + (tail.text.length > FOLD_LIMIT ? foldAt(tail.text) : tail.text.length);
  const last = split.items[count - 1];
  return last ? last.start + last.text.length : 0;
}

/** The next draw after `shown`: the blocks found since, `most` at most, then the open text. When blocks are
 * left for later draws, the text after the drawn ones is shown as far as `shown` showed it, so that nothing shown
 * goes away meanwhile. */
function snapshot(split: AnswerSplit, shown: Snapshot, tail: Item | undefined, most: number): Snapshot {
  const count = Math.min(split.items.length, shown.count + most);
  let rest = tail;
  if (count < split.items.length) {
    const end = shownEnd(split, shown);
    rest = split.items[count]!.start < end ? restAt(split, count, end) : undefined;
  }
  const added = [...split.items.slice(shown.count, count), ...(rest ? [rest] : [])];
  return { generation: split.generation, count, tail: rest, added };
}

function BlockList({
  text,
  messageId,
  streaming,
  root,
}: {
  text: string;
  messageId: string | undefined;
  streaming: boolean;
  root: RefObject<HTMLDivElement | null>;
}) {
  const started = performance.now();
  const trees = useBlockTrees();
  const reads = useWholeReads();
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const state = useRef<AnswerSplit | undefined>(undefined);
  if (!state.current || !continues(state.current, text, !streaming))
    state.current = freshSplit(state.current ? state.current.generation + 1 : 0);
  const split = state.current;
  // The blocks found since the last draw and the open text replace what was drawn in their place only once all of
  // their trees are there: never a frame with a line missing or shown twice. What is asked for is a snapshot,
  // kept until its trees have all come, so that text arriving faster than it is parsed still shows a frame each
  // round trip instead of waiting for the stream to pause.
  const shown = useRef<Snapshot>({ generation: -1, count: 0, tail: undefined, added: [] });
  const pending = useRef<Snapshot | undefined>(undefined);
  if (shown.current.generation !== split.generation)
    shown.current = { generation: split.generation, count: 0, tail: undefined, added: [] };
  if (pending.current?.generation !== split.generation) pending.current = undefined;
  const shownUpTo = shownEnd(split, shown.current);
  const agrees = (drawn: Item, whole: Item) => readsAlike(drawnTree(trees, drawn), whole.tree);
  const memo: WholeMemo | undefined =
    messageId === undefined || streaming || split.whole !== undefined
      ? undefined
      : { read: reads.get(messageId, text), keep: (tree) => reads.put(messageId, text, tree) };
  useParsed(trees, advance(split, text, !streaming, trees, agrees, memo), redraw);
  const footnotes = footnoteCitations(split, trees);
  useParsed(trees, split.finished?.citing.map(([, key]) => key) ?? [], redraw);
  const tail = tailOf(split, FOLD_LIMIT);

  const opened = useRef({ generation: -1, folds: new Map() as Opened, version: 0 });
  if (opened.current.generation !== split.generation)
    opened.current = { generation: split.generation, folds: new Map(), version: 0 };

  const most = useRef(DRAWN_PER_FRAME);
  const heldSelection = useRef<HeldSelection | undefined>(undefined);
  // Blocks read whole in place of those found before: the ones over the text shown are drawn at once (those drawn
  // that agree are the same items, and draw nothing anew), the rest as any blocks found. The reader's selection in
  // the answer is taken down first, to be put back where a block drawn anew drops it.
  if (split.replaced) {
    heldSelection.current = selectionIn(root.current);
    let count = 0;
    while (count < split.items.length && split.items[count]!.start < shownUpTo) count++;
    shown.current = { generation: split.generation, count, tail: undefined, added: [] };
    pending.current = undefined;
    split.replaced = false;
  }
  const step = most.current;
  const drawnBefore = shown.current.count;
  let missing: string[] = [];
  // Blocks found but not drawn yet whose trees are all there are drawn in the next frame.
  let drawMore = false;
  for (let round = 0; ; round++) {
    const wanted = pending.current ?? snapshot(split, shown.current, tail, step);
    const open = (item: Item) => isOpen(opened.current.folds, item);
    missing = wanted.added.flatMap((item) => (ask(trees, item, open(item)) ? [] : [drawnKey(item, open(item))]));
    pending.current = missing.length > 0 ? wanted : undefined;
    if (missing.length > 0) break;
    if (round > 0 && wanted.count > shown.current.count) {
      // Blocks drawn in this draw already: these are drawn in the next frame.
      pending.current = wanted;
      drawMore = true;
      break;
    }
    shown.current = wanted;
    if (wanted.count === split.items.length && wanted.tail === tail) break;
  }
  useParsed(trees, missing, redraw);
  const drew = drawMore && shown.current.count > drawnBefore;
  useLayoutEffect(() => {
    if (!drew) return;
    const took = performance.now() - started;
    if (took < DRAW_MS / 2) most.current = Math.min(DRAWN_MOST, most.current * 2);
    else if (took > DRAW_MS) most.current = Math.max(GROUP_SIZE, most.current / 2);
  });
  // The trees of the next draw's blocks are asked for meanwhile.
  const next = pending.current?.count ?? shown.current.count;
  split.items.slice(next, next + most.current).forEach((item) => ask(trees, item, isOpen(opened.current.folds, item)));
  // A split read on the page in pieces, and blocks left for the next draw, go on in the next frame.
  useEffect(() => {
    if (!split.more && !drawMore) return undefined;
    split.more = false;
    return nextFrame(redraw);
  });
  const { count: drawnCount, tail: drawnTail } = shown.current;
  // The answer is busy while blocks found in it are not drawn yet, and while its finished text is read whole.
  const busy = drawnCount < split.items.length || (!streaming && split.whole === undefined);
  useSelectionPutBack(root, heldSelection, busy);

  const onOpen = useCallback((item: Item) => {
    opened.current.folds.set(item.start, foldHead(item));
    opened.current.version++;
    redraw();
  }, []);
  const onBox = useScrollAnchor();

  // A back-link to a reference in the folded rest of a block opens the block.
  const scope = useContext(IdScope);
  const reveal = useRef((_id: string) => {});
  reveal.current = (id: string) => {
    const unscoped = id.slice(scope.length);
    const holds = (item: Item, index: number) => {
      if (item.whole) return item.tree !== undefined && holdsId(item.tree, unscoped);
      const start = footnotes.starts?.get(index);
      const refs = start && trees.peek(item.key)?.data?.footnotes;
      return start !== undefined && refs !== undefined && referenceIds(refs, start).includes(unscoped);
    };
    const index = split.items.findIndex(holds);
    const item = split.items[index];
    if (item && isFolding(item) && !isOpen(opened.current.folds, item)) onOpen(item);
  };
  const jump = useJump(root, reveal);

  const groups = [];
  const groupCount = Math.ceil((drawnCount + (drawnTail ? 1 : 0)) / GROUP_SIZE);
  for (let group = 0; group < groupCount; group++) {
    let items = groupItems(split, group, drawnCount, footnotes.starts);
    if (drawnTail && group === groupCount - 1 && items.length < GROUP_SIZE) items = [...items, drawnTail];
    groups.push(
      <BlockGroup
        key={`${split.generation}:${group}`}
        items={items}
        first={group * GROUP_SIZE}
        opened={opened.current.folds}
        openVersion={opened.current.version}
        onOpen={onOpen}
        writing={streaming && group === groupCount - 1}
        onBox={onBox}
      />,
    );
  }
  // The busy mark is drawn with the blocks: no frame shows a part of the answer as if it were all.
  return (
    <div className="markdown" data-testid="markdown" ref={root} tabIndex={-1} aria-busy={busy || undefined}>
      <FootnoteJump.Provider value={jump}>
        {groups}
        {split.section
          ? drawnCount === split.items.length && <Block source="" given={split.section} start={0} lead section />
          : footnotes.section !== undefined && <Block source={footnotes.section} start={0} lead section />}
      </FootnoteJump.Provider>
    </div>
  );
}

/** A selection within the answer, by its text: where it begins in the answer's text, and which way it was made. */
interface HeldSelection {
  text: string;
  at: number;
  backward: boolean;
  /** Draws left in which to look for it. */
  tries: number;
}

/** The reader's selection, when it lies within `root` and holds text. */
function selectionIn(root: HTMLElement | null): HeldSelection | undefined {
  const selection = document.getSelection();
  if (!root || !selection || selection.rangeCount === 0 || selection.isCollapsed) return undefined;
  const range = selection.getRangeAt(0);
  if (!root.contains(range.commonAncestorContainer)) return undefined;
  const before = document.createRange();
  before.setStart(root, 0);
  before.setEnd(range.startContainer, range.startOffset);
  const backward = selection.anchorNode === range.endContainer && selection.anchorOffset === range.endOffset;
  return { text: range.toString(), at: before.toString().length, backward, tries: 3 };
}

/** The text node and offset at `at` characters of `root`'s text: the node that begins there for a start, the one
 * that ends there for an end. */
function textPoint(root: HTMLElement, at: number, end: boolean): [Node, number] | undefined {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let passed = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const length = node.nodeValue?.length ?? 0;
    if (end ? at <= passed + length : at < passed + length) return [node, at - passed];
    passed += length;
  }
  return undefined;
}

/** After each draw until the answer is drawn whole, puts back a selection held in `held` that a draw dropped: over
 * the same text, where it is nearest to where it was. A selection the reader makes meanwhile lets it go, and so do a
 * few draws that no longer hold its text. */
function useSelectionPutBack(
  root: RefObject<HTMLElement | null>,
  held: RefObject<HeldSelection | undefined>,
  busy: boolean,
) {
  const holding = held.current !== undefined;
  useEffect(() => {
    if (!holding) return undefined;
    const letGo = () => void (held.current = undefined);
    document.addEventListener("pointerdown", letGo, true);
    document.addEventListener("keydown", letGo, true);
    return () => {
      document.removeEventListener("pointerdown", letGo, true);
      document.removeEventListener("keydown", letGo, true);
    };
  }, [holding, held]);
  useLayoutEffect(() => {
    const kept = held.current;
    const box = root.current;
    if (!kept || !box) return;
    const selection = document.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : undefined;
    const intact = range && box.contains(range.commonAncestorContainer) && range.toString() === kept.text;
    if (!intact && selection) {
      const text = box.textContent ?? "";
      const after = text.indexOf(kept.text, kept.at);
      const before = text.lastIndexOf(kept.text, kept.at);
      const at = before < 0 || (after >= 0 && after - kept.at < kept.at - before) ? after : before;
      const start = at < 0 ? undefined : textPoint(box, at, false);
      const end = at < 0 ? undefined : textPoint(box, at + kept.text.length, true);
      if (start && end) {
        if (kept.backward) selection.setBaseAndExtent(...end, ...start);
        else selection.setBaseAndExtent(...start, ...end);
      } else if (--kept.tries === 0) held.current = undefined;
    }
    if (!busy) held.current = undefined;
  });
}

/** Whether an element of `tree` has the id `id`. */
function holdsId(tree: BlockTree | HastElement, id: string): boolean {
  return tree.children.some((child) => child.type === "element" && (child.properties.id === id || holdsId(child, id)));
}

/** The text parsed whole and drawn in one: what the answer's blocks, drawn apart, must add up to. */
export function WholeMarkdown({ text }: { text: string }) {
  return <div className="markdown">{toJsxRuntime(parseBlock(plainKey(text)), renderOptions)}</div>;
}

/** What an element of the answer stands for: the node it draws (where it begins in the text), else its id (a
 * footnote's), else its target. A footnote's id and target are taken without the scope they are drawn in, which
 * changes when a text drawn as it stands gives way to the answer's blocks and its section. */
function identity(element: Element, scope: string): string | undefined {
  const at = element.getAttribute("data-at");
  if (at !== null) return `at:${at}:${element.tagName}`;
  const unscoped = (id: string) => (id.startsWith(scope) ? id.slice(scope.length).replace(/^\d+-/, "") : id);
  if (element.id) return `id:${unscoped(element.id)}`;
  const href = element.getAttribute("href");
  if (!href) return undefined;
  return `href:${href.startsWith("#") ? `#${unscoped(href.slice(1))}` : href}:${element.textContent}`;
}

/** How long the answer, given the focus when a draw replaced the focused element, waits for an element that stands
 * for the same node (drawn a frame or two later, as a footnote section whose tree comes from a worker). */
const FOCUS_WAIT_MS = 2_000;

/** While an element of the answer has the focus, a draw that replaces it (a block drawn anew as it finishes or gets
 * its definitions) gives the focus to the element that stands for the same node; until one is drawn, to the
 * answer. */
function useFocusKept(scope: string) {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = root.current;
    if (!element || typeof MutationObserver !== "function") return undefined;
    let held: { target: HTMLElement; identity: string | undefined; until?: number } | undefined;
    const observer = new MutationObserver(() => {
      if (!held || held.target.isConnected) return;
      // The focus fell to the page with the element; while the answer waits, the answer holds it.
      const holder = held.until === undefined ? document.body : element;
      if (document.activeElement !== holder || performance.now() > (held.until ?? Infinity)) return release();
      const wanted = held.identity;
      const same =
        wanted === undefined
          ? undefined
          : [...element.querySelectorAll<HTMLElement>("[data-at], [id], [href]")].find(
              (one) => identity(one, scope) === wanted,
            );
      if (same || wanted === undefined) {
        release();
        (same ?? element).focus({ preventScroll: true });
        return;
      }
      held.until ??= performance.now() + FOCUS_WAIT_MS;
      element.focus({ preventScroll: true });
    });
    const release = () => {
      held = undefined;
      observer.disconnect();
    };
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target as HTMLElement;
      if (target === element) return;
      held = { target, identity: identity(target, scope) };
      observer.observe(element, { childList: true, subtree: true });
    };
    const onFocusOut = (event: FocusEvent) => {
      if (event.relatedTarget && element.contains(event.relatedTarget as Node)) return;
      if (!(event.target as HTMLElement).isConnected) return;
      release();
    };
    element.addEventListener("focusin", onFocusIn);
    element.addEventListener("focusout", onFocusOut);
    return () => {
      observer.disconnect();
      element.removeEventListener("focusin", onFocusIn);
      element.removeEventListener("focusout", onFocusOut);
    };
  }, [scope]);
  return root;
}

function MarkdownMessage({ text, messageId, actionContext, streaming = false, copyControl }: MarkdownMessageProps) {
  const scope = `${useId().replace(/[^\w-]/g, "")}-`;
  const root = useFocusKept(scope);
  return (
    <ActionContextValue.Provider value={actionContext}>
      <CopyControlValue.Provider value={copyControl}>
        <IdScope.Provider value={scope}>
          <BlockList text={text} messageId={messageId} streaming={streaming} root={root} />
        </IdScope.Provider>
      </CopyControlValue.Provider>
    </ActionContextValue.Provider>
  );
}

export default memo(
  MarkdownMessage,
  (a, b) =>
    a.text === b.text &&
    a.messageId === b.messageId &&
    a.streaming === b.streaming &&
    a.copyControl === b.copyControl &&
    a.actionContext.conversationId === b.actionContext.conversationId &&
    a.actionContext.scheduleId === b.actionContext.scheduleId,
);
