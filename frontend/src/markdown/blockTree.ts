// Markdown source to an HTML syntax tree: CommonMark with GFM (`singleTilde: false`), raw HTML kept as text and
// every link target decided on the raw source. Pure, so that it runs the same in a worker and on the page. What is
// parsed travels as a store key (a text, made by the `…Key` functions below). Only the parser decides what a block,
// a definition or a reference is, and where a block must be read from to read as in its text.
import type { Element, ElementContent, Nodes as HastNodes, Root as HastRoot } from "hast";
import { urlAttributes } from "html-url-attributes";
import type {
  Definition,
  FootnoteDefinition,
  Nodes as MdastNodes,
  Parent as MdastParent,
  Root as MdastRoot,
  RootContent,
  Text,
} from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { SKIP, visit } from "unist-util-visit";
import { parseActionLink } from "../client/actionLinks";
import { safeWebUrl } from "./safeWebUrl";

/** A footnote reference of a block: the identifier that numbers it (its label as the parser compares labels, which
 * cites the same footnote when written again). */
export interface FootnoteRef {
  id: string;
  /** What the reference's element id is made of. */
  safe: string;
}

/** The labels a block defines (link and footnote definitions, at any depth), folded by `foldLabel`. */
export interface Defines {
  links: string[];
  notes: string[];
  /** The block's definitions written anew, in order, each closed by a blank line, so that a text that names them
   * resolves as in the answer: a link definition's destination and title, a footnote definition's label alone. */
  written: string;
}

/** The top-level nodes of a text found final. */
export interface Split {
  /** Each node's lines: from the start of its first line to the start of the next node's, blank lines included
   * (an open node may take some of them, as many as it takes in the whole text). */
  blocks: [number, number][];
  /** What each of those nodes defines, when anything. */
  defines: (Defines | undefined)[];
  /** Where the parser begins to read each node as the split reads it: its own line when it reads alone (with the two
   * lines after it) as in the split, else the start of the nearest node before it from which it does. */
  from: number[];
  /** Each node's tree, read in the same parse, when nothing in the piece it was read in defines a label: a block's
   * references then read as in its own parse. */
  trees?: (BlockTree | undefined)[];
  /** Where the line of the first node not found final begins (the text's end when all are). */
  open: number;
  /** How far the text was read: the node at `open` reaches at least this far. */
  upTo: number;
  /** The footnote section of a text read whole. */
  section?: BlockTree;
}

/** `ids`: the tree draws ids (footnotes do). */
export type BlockTree = HastRoot & { data?: { footnotes?: FootnoteRef[]; split?: Split; ids?: boolean } };

/** Footnote elements' ids begin with this: a note's, and `FOOTNOTE_REF_PREFIX` for a reference's. */
const FOOTNOTE_PREFIX = "user-content-fn";
export const FOOTNOTE_REF_PREFIX = `${FOOTNOTE_PREFIX}ref-`;

/** Placed after definitions handed to the parser with a block: a line that starts a node and is closed at once, so
 * that what is open before it closes (as at the start of any node) and what follows starts afresh. */
const CLOSER = "<!-- -->\n";

/** The store key of a text parsed as it stands: the answer's last text, or one still growing. */
export function plainKey(text: string): string {
  return text.charCodeAt(0) === 0 ? `\0P${text}` : text;
}

/** A block with what the parser reads around it: `context`, the text from where it is read (see `Split.from`), and
 * `next`, the first two lines after it (the kind of node that follows decides, for one, how many blank lines an open
 * fence in a list item keeps). */
export interface Part {
  context: string;
  text: string;
  next: string;
}

/** The store key of a block of the answer. */
export function blockKey({ context, text, next }: Part): string {
  return context === "" && next === "" ? plainKey(text) : `\0B${JSON.stringify([context, text, next])}`;
}

/** Definition texts one after another, each closed by CLOSER. */
function joinDefinitions(texts: string[]): string {
  return texts.map((text) => `${/[\r\n]$/.test(text) || text === "" ? text : `${text}\n`}${CLOSER}`).join("");
}

/** The store key of a finished answer's block parsed after the texts that hold the definitions its references may
 * name, so that they resolve as in the whole answer; the HTML step gets them in the answer's order (the first `before`
 * stand before it). Its tree leaves out its footnote section and lists its footnote references, which the answer
 * numbers as a whole. */
export function resolvedKey(definitions: string[], before: number, part: Part): string {
  const head = joinDefinitions(definitions.slice(0, before));
  const tail = joinDefinitions(definitions.slice(before));
  return `\0R${JSON.stringify([head, tail, part.context, part.text, part.next])}`;
}

/** The store key of an answer's footnote section: the texts that hold its definitions, and its footnote
 * references' identifiers in the order the answer cites them. */
export const sectionKey = (definitions: string[], labels: string[]) =>
  `\0F${JSON.stringify([joinDefinitions(definitions), labels])}`;

/** The store key of a split of `text`: complete lines, or the whole of a `final` text. Its nodes before `skip` are
 * known (read again as the context of the next); the node at `skip` reaches `known` at least. */
export const splitKey = (text: string, skip: number, final: boolean, known: number) =>
  `\0S${JSON.stringify([text, skip, final, known])}`;

/** The store key of a finished text read whole, its tree shared out among its top-level nodes (see `wholeSplit`). */
export const wholeKey = (text: string) => `\0W${text}`;

export const isWholeKey = (key: string) => key.startsWith("\0W");

/** Splits, and texts read whole, which the page waits for to find an answer's blocks. */
export const isSplitKey = (key: string) => key.startsWith("\0S") || key.startsWith("\0W");

/** The store key of a split of `text` read ahead, from a line that may lie inside a node: only its nodes that begin
 * where a node of the answer is known to begin are taken (see answerSplit). */
export const aheadKey = (text: string, final: boolean) => `\0A${JSON.stringify([text, final])}`;

export const isAheadKey = (key: string) => key.startsWith("\0A");

/** A label's identifier, or a block's text, as a search of the text for the label compares them: case folded as the
 * parser compares labels, whitespace collapsed, and block quote markers left out (a label may run over the lines of
 * a quote). A text holds every label it cites; it may seem to hold one more. */
export function foldLabel(text: string): string {
  return text
    .replace(/[\t\n\r >]+/g, " ")
    .toLowerCase()
    .toUpperCase();
}

/** Every URL that reaches the output: action links unchanged, else an acceptable web link, else nothing. */
function filterUrl(url: string): string {
  return parseActionLink(url) ? url : (safeWebUrl(url) ?? "");
}

/** Calls `enter` on `node` and then on each node within it, in document order: a node's children are taken after
 * `enter` has been called on it (it may replace them). A plain walk: the trees of a long answer hold many nodes. */
function eachNode<Node extends object>(node: Node, enter: (node: Node) => void) {
  enter(node);
  const children = "children" in node ? (node.children as Node[] | undefined) : undefined;
  if (children) for (let index = 0; index < children.length; index++) eachNode(children[index]!, enter);
}

/** Decides every link target on the raw source text, before it is normalised; an action link's raw target
 * rides along as `dataActionHref`, and the identifier a footnote reference cites as `dataCites` (until `finish`). */
function remarkLinkFilter() {
  return (tree: MdastRoot) => {
    eachNode<MdastNodes>(tree, (node) => {
      if (node.type === "footnoteReference")
        node.data = { ...node.data, hProperties: { dataCites: node.identifier.toUpperCase() } };
      if (node.type !== "link" && node.type !== "definition" && node.type !== "image") return;
      const raw = node.url;
      if (parseActionLink(raw)) {
        node.data = { ...node.data, hProperties: { ...node.data?.hProperties, dataActionHref: raw } };
      } else {
        node.url = safeWebUrl(raw) ?? "";
      }
    });
  };
}

/** The nodes whose children are blocks: raw HTML there is a block of its own. */
const HOLDS_BLOCKS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

/** Raw HTML is shown as its text: a block of it as a paragraph, so that it keeps its line breaks and stands apart
 * from the blocks around it, and HTML within text as text. */
function remarkHtmlAsText() {
  const inParent = (parent: MdastParent) => {
    parent.children.forEach((node, index) => {
      if (node.type !== "html") {
        if ("children" in node) inParent(node);
        return;
      }
      const text: Text = { type: "text", value: node.value, position: node.position };
      parent.children[index] = HOLDS_BLOCKS.has(parent.type)
        ? { type: "paragraph", children: [text], position: node.position }
        : text;
    });
  };
  return inParent;
}

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm, { singleTilde: false })
  .use(remarkLinkFilter)
  .use(remarkHtmlAsText)
  .use(remarkRehype)
  .freeze();

/** The blocks a list item may hold beside its text. */
const BLOCKS = new Set(["p", "ul", "ol", "blockquote", "pre", "table", "hr", "h1", "h2", "h3", "h4", "h5", "h6"]);
const beside = (node: ElementContent | undefined) =>
  node === undefined || (node.type === "element" && BLOCKS.has(node.tagName));

/** A footnote reference or a note's back-link: a link to an element of the same tree or answer. Only the HTML step
 * makes them (raw HTML is text, and a link written to such a target is filtered as any other). */
export const isFootnoteLink = (element: Element) =>
  element.tagName === "a" &&
  (element.properties.dataFootnoteRef !== undefined || element.properties.dataFootnoteBackref !== undefined) &&
  String(element.properties.href ?? "").startsWith("#");

/** The attributes that hold URLs, each with the elements it does so on (null: any). */
const URL_ATTRIBUTES = Object.entries(urlAttributes);

/** URL attributes pass `filterUrl` but a footnote link's target, a link keeps where its node begins in the block's
 * text as `dataAt` (what it stands for when it is drawn anew), and positions are dropped (the tree travels). A list
 * item loses the line breaks the HTML step puts around its blocks: its text is drawn with its line breaks kept, and
 * those would draw as empty lines. A note takes the focus a reference gives it. A tree that draws ids says so. */
function finish(tree: BlockTree, origin: number | undefined = 0): BlockTree {
  let ids = false;
  eachNode<HastNodes>(tree, (node) => {
    const at = node.position?.start.offset;
    delete node.position;
    if (node.type !== "element") return;
    delete node.properties.dataCites;
    if (node.properties.id !== undefined) ids = true;
    if (node.tagName === "li") {
      node.children = node.children.filter(
        (child, i, all) =>
          child.type !== "text" || child.value.trim() !== "" || !(beside(all[i - 1]) || beside(all[i + 1])),
      );
      if (String(node.properties.id ?? "").startsWith(FOOTNOTE_PREFIX)) node.properties.tabIndex = -1;
    }
    if (node.tagName === "a" && at !== undefined && origin !== undefined) node.properties.dataAt = at - origin;
    const footnoteLink = isFootnoteLink(node) && String(node.properties.href).startsWith(`#${FOOTNOTE_PREFIX}`);
    for (const [key, elements] of URL_ATTRIBUTES) {
      if (footnoteLink && key === "href") continue;
      if (Object.hasOwn(node.properties, key) && (elements === null || elements.includes(node.tagName)))
        node.properties[key] = filterUrl(String(node.properties[key] ?? ""));
    }
  });
  if (ids) tree.data = { ...tree.data, ids };
  return tree;
}

/** The definition and footnote definition nodes within `node`, in order. */
function definitionsIn(node: RootContent): (Definition | FootnoteDefinition)[] {
  const found: (Definition | FootnoteDefinition)[] = [];
  visit(node, (inner: MdastNodes) => {
    if (inner.type !== "definition" && inner.type !== "footnoteDefinition") return undefined;
    found.push(inner);
    return inner.type === "definition" ? SKIP : undefined;
  });
  return found;
}

/** `text` with every ASCII punctuation character escaped: it reads as itself in a link destination or title. */
const escaped = (text: string) => text.replace(/[!-/:-@[-`{-~]/g, "\\$&");

function definesOf(nodes: RootContent[]): Defines | undefined {
  const found = nodes.flatMap(definitionsIn);
  if (found.length === 0) return undefined;
  const defines: Defines = { links: [], notes: [], written: "" };
  for (const one of found) {
    (one.type === "definition" ? defines.links : defines.notes).push(foldLabel(one.identifier));
    // An identifier is its label as written, lower-cased, whitespace collapsed: it names the same definition.
    defines.written +=
      one.type === "definition"
        ? `[${one.identifier}]: <${escaped(one.url)}>${one.title == null ? "" : ` "${escaped(one.title)}"`}\n\n`
        : `[^${one.identifier}]: .\n\n`;
  }
  return defines;
}

const start = (node: RootContent) => node.position?.start.offset ?? 0;

/** Where the footnote section of `tree` begins, or -1. */
const sectionAt = (tree: HastRoot) =>
  tree.children.findIndex((node) => node.type === "element" && node.properties.dataFootnotes);

/** `source` parsed before the first lines of `next` (what follows it in the answer): as many as make the parser
 * begin a node where `next` begins, as in the whole answer (a table's first line alone would continue a paragraph). */
function parseBefore(source: string, at: number, next: string): MdastRoot {
  for (let lines = 1, end = 0; ; lines *= 2) {
    for (let i = 0; i < lines && end < next.length; i++) end = nextLine(next, end);
    const whole = source + next.slice(0, end);
    const mdast = processor.parse(whole);
    if (end >= next.length || mdast.children.some((node) => lineStart(whole, start(node)) === at)) return mdast;
  }
}

/** The tree of a block: its own nodes, between the definitions before and after it of a resolved key. */
function blockTree(
  [before, after, context, text, next]: [string, string, string, string, string],
  resolved: boolean,
): BlockTree {
  const from = before.length + after.length + context.length;
  const to = from + text.length;
  const mdast = parseBefore(`${before}${after}${context}${text}`, to, next);
  const own = mdast.children.filter((node) => start(node) >= from && start(node) < to);
  const defined = (keep: (node: RootContent) => boolean) => mdast.children.filter(keep).flatMap(definitionsIn);
  mdast.children = [
    ...defined((node) => start(node) < before.length),
    ...own,
    ...defined((node) => start(node) >= before.length && start(node) < before.length + after.length),
  ];
  const tree = processor.runSync(mdast) as BlockTree;
  if (!resolved) return finish(tree, from);
  // Footnotes show in one section at the end of the answer; the block keeps its references. The section goes with
  // the line break before it.
  const section = sectionAt(tree);
  if (section >= 0)
    tree.children.splice(section > 0 && tree.children[section - 1]!.type === "text" ? section - 1 : section);
  const footnotes: FootnoteRef[] = [];
  visit(tree, "element", (element: Element, _, parent) => {
    if (!element.properties.dataFootnoteRef || parent?.type !== "element") return;
    const safe = String(element.properties.href).slice(`#${FOOTNOTE_PREFIX}-`.length);
    footnotes.push({ id: String(parent.properties.dataCites), safe });
  });
  if (footnotes.length > 0) tree.data = { footnotes };
  return finish(tree, from);
}

/** The footnote section of an answer whose definition blocks are `definitions`, citing `labels` in order. */
function sectionTree(definitions: string, labels: string[]): BlockTree {
  // The citations first: the answer's last block, which may be open, takes nothing after it.
  const citations = `${labels.map((label) => `[^${label}]`).join(" ")}\n${CLOSER}`;
  const mdast = processor.parse(`${citations}${definitions}`);
  mdast.children = [
    ...mdast.children.filter((node) => start(node) >= citations.length).flatMap(definitionsIn),
    ...mdast.children.filter((node) => start(node) < citations.length - CLOSER.length),
  ];
  const tree = processor.runSync(mdast) as HastRoot;
  const section = sectionAt(tree);
  // Its links stand for nodes of definitions gathered from the answer: they keep no place in its text.
  return finish({ type: "root", children: section >= 0 ? tree.children.slice(section) : [] }, undefined);
}

/** Where the line holding `at` begins. */
export function lineStart(text: string, at: number): number {
  for (let i = at - 1; i >= 0; i--) {
    const code = text.charCodeAt(i);
    if (code === 10 || code === 13) return i + 1;
  }
  return 0;
}
/** Where the line holding `at` ends, its line ending included. */
export function nextLine(text: string, at: number): number {
  for (let i = at; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === 10) return i + 1;
    if (code === 13) return text.charCodeAt(i + 1) === 10 ? i + 2 : i + 1;
  }
  return text.length;
}

/** Text parsed at first for a split, and the most a split reads before it answers. */
const SPLIT_CHUNK = 4096;
export const SPLIT_SPAN = 32_768;
/** The most text past what is known a split is given: its key stays small however far the text runs ahead. */
export const SPLIT_WINDOW = 4 * SPLIT_SPAN;

/** What nodes read as, their places left out. */
const reading = (nodes: RootContent[]) =>
  JSON.stringify(nodes, (key, value: unknown) => (key === "position" ? undefined : value));

/** The most nodes before a block it is read after, before the piece's start is taken. */
const READ_BACK = 4;

/** The nodes after which a blank line leaves the parser with nothing open or pending: a node that begins after it
 * reads as it would at the start of a text (after indented code, for one, the parser reads on as if interrupting). */
const CLOSED_BY_BLANK = new Set(["paragraph", "heading", "thematicBreak", "table"]);
const FENCE = /^ {0,3}(?:```|~~~)/;

/** A block that begins a top-level node on the line after a blank line that closes the node before it (`before`)
 * reads alone as it reads there, but for its labels: it holds none (no `[`), or the piece defines none (`defined`)
 * and the two lines after it (`after`), read alone with it, hold none either. */
function readsAlone(piece: string, before: RootContent, first: number, end: number, after: string, defined: boolean) {
  const closed =
    CLOSED_BY_BLANK.has(before.type) ||
    (before.type === "code" && FENCE.test(piece.slice(start(before), start(before) + 6)));
  if (!closed) return false;
  if (piece.slice(first, end).includes("[") && (defined || after.includes("["))) return false;
  const ending = piece.charCodeAt(first - 1) === 10 && piece.charCodeAt(first - 2) === 13 ? first - 2 : first - 1;
  return /^[ \t]*$/.test(piece.slice(lineStart(piece, ending), ending));
}

/** Where the parser must begin to read the block at `first`..`end` of `piece` (whose top-level nodes are `all`) as it
 * reads it there: the block's own line when the block and the two lines after it read alone alike, else the start of
 * the nearest node before it from which they do, among the READ_BACK before it; else the piece's start. */
function readFrom(piece: string, all: RootContent[], first: number, end: number, defined: boolean): number {
  const starts = [...new Set(all.map((node) => lineStart(piece, start(node))))].filter((at) => at <= first);
  const next = piece.slice(end, nextLine(piece, nextLine(piece, end)));
  const before = all.findLast((node) => start(node) < first);
  if (starts.length > 1 && starts.at(-1) === first && before && readsAlone(piece, before, first, end, next, defined))
    return first;
  const own = (nodes: RootContent[], shift: number) =>
    nodes.filter((node) => start(node) + shift >= first && start(node) + shift < end);
  const expected = reading(own(all, 0));
  for (let i = starts.length - 1; i > 0 && i >= starts.length - 1 - READ_BACK; i--) {
    const at = starts[i]!;
    if (reading(own(parseBefore(piece.slice(at, end), end - at, next).children, at)) === expected) return at;
  }
  return 0;
}

/** The top-level nodes of `text` from `skip` found final (what comes before `skip` is read as their context), read
 * in pieces that each start where the last node found is read from (see `readFrom`): when the parser reads a text
 * that ends at a line end, every top-level node but the last is final, whatever follows. A piece grows until it holds
 * a node that ends; a `final` text's last node ends too. */
function splitSource(text: string, skip: number, final: boolean, known: number): Split {
  const blocks: [number, number][] = [];
  const trees: (BlockTree | undefined)[] = [];
  const defines: (Defines | undefined)[] = [];
  const readsFrom: number[] = [];
  let from = 0;
  let open = skip;
  // Where the next piece begins: where the last node found is read from.
  let context = 0;
  // What is known of the open node is read again: a piece twice as long finds its end in a few reads.
  let cut = nextLine(text, Math.min(text.length, Math.max(known, skip) + Math.max(SPLIT_CHUNK, known - skip)));
  let read = 0;
  for (;;) {
    const piece = text.slice(from, cut);
    const all = processor.parse(piece).children;
    const nodes = all.filter((node) => from + start(node) >= open);
    read += piece.length;
    const last = cut >= text.length;
    const lineOf = (i: number) => from + lineStart(piece, start(nodes[i]!));
    let closed = last && final ? nodes.length : nodes.length - 1;
    // Nodes that begin on one line are one block (a heading made of the lines after a definition begins with it).
    while (closed > 0 && closed < nodes.length && lineOf(closed - 1) === lineOf(closed)) closed--;
    const defined = all.some((node) => definitionsIn(node).length > 0);
    const found = blocks.length;
    const owned: RootContent[][] = [];
    for (let i = 0; i < closed; i++) {
      const first = lineOf(i);
      const own = [nodes[i]!];
      while (i + 1 < closed && lineOf(i + 1) === first) own.push(nodes[++i]!);
      blocks.push([first, i + 1 < nodes.length ? lineOf(i + 1) : from + piece.length]);
      owned.push(own);
      defines.push(definesOf(own));
    }
    // Before the trees are made: the HTML step sets the nodes' link targets to what passes the filter.
    for (const [first, end] of blocks.slice(found))
      readsFrom.push(from + readFrom(piece, all, first - from, end - from, defined));
    owned.forEach((own, i) => {
      const tree = defined ? undefined : (processor.runSync({ type: "root", children: own }) as HastRoot);
      trees.push(tree && finish(tree, blocks[found + i]![0] - from));
    });
    if (closed > 0) {
      open = closed < nodes.length ? from + lineStart(piece, start(nodes[closed]!)) : text.length;
      context = readsFrom.at(-1)!;
    }

    if (last || read >= SPLIT_SPAN) return { blocks, defines, from: readsFrom, trees, open, upTo: cut };
    from = context;
    cut = nextLine(text, Math.min(text.length, cut + Math.max(SPLIT_CHUNK, cut - open)));
  }
}

/** The top-level nodes of a finished `text`, each with its share of the tree of the whole text, and its footnote
 * section: the standard reading, footnotes numbered and definitions resolved. */
function wholeSplit(text: string): Split {
  const mdast = processor.parse(text);
  const starts = [...new Set(mdast.children.map((node) => lineStart(text, start(node))))];
  const tree = processor.runSync(mdast) as HastRoot;
  const sectionStart = sectionAt(tree);
  const section = sectionStart >= 0 ? tree.children.splice(sectionStart) : [];
  // Each element's node, by where it begins; the line breaks between a node's elements go with them.
  const first: number[] = [];
  const last: number[] = [];
  let at = 0;
  tree.children.forEach((child, index) => {
    const offset = child.position?.start.offset;
    if (offset === undefined) return;
    while (at + 1 < starts.length && starts[at + 1]! <= offset) at++;
    first[at] ??= index;
    last[at] = index;
  });
  const trees = starts.map((origin, i): BlockTree => {
    const children = first[i] === undefined ? [] : tree.children.slice(first[i], last[i]! + 1);
    return finish({ type: "root", children }, origin);
  });
  const blocks = starts.map((first, i): [number, number] => [first, starts[i + 1] ?? text.length]);
  const defines = blocks.map(() => undefined);
  const split: Split = { blocks, defines, from: starts, trees, open: text.length, upTo: text.length };
  if (section.length > 0) split.section = finish({ type: "root", children: section }, undefined);
  return split;
}

const splitTree = (split: Split): BlockTree => ({ type: "root", children: [], data: { split } });

/** What a split that fails gives: the rest reads as one node. */
export const NO_SPLIT: Split = { blocks: [], defines: [], from: [], open: 0, upTo: Infinity };

/** The text of a key parsed as it stands (see `plainKey`). */
const plainText = (key: string) => (key.charCodeAt(0) !== 0 ? key : key[1] === "P" ? key.slice(2) : undefined);

function parseKey(key: string): BlockTree {
  const plain = plainText(key);
  if (plain !== undefined) return finish(processor.runSync(processor.parse(plain)) as HastRoot);
  const body = key.slice(2);
  switch (key[1]) {
    case "R":
      return blockTree(JSON.parse(body) as [string, string, string, string, string], true);
    case "B":
      return blockTree(["", "", ...(JSON.parse(body) as [string, string, string])], false);
    case "F":
      return sectionTree(...(JSON.parse(body) as Parameters<typeof sectionTree>));
    case "S":
      return splitTree(splitSource(...(JSON.parse(body) as Parameters<typeof splitSource>)));
    case "W":
      return splitTree(wholeSplit(body));
    default: {
      // A split read ahead.
      const [text, final] = JSON.parse(body) as [string, boolean];
      return splitTree(splitSource(text, 0, final, 0));
    }
  }
}

/** The text a key draws, for a key the parser fails on. */
function keyText(key: string): string {
  if (key.charCodeAt(0) === 0 && (key[1] === "R" || key[1] === "B"))
    return (JSON.parse(key.slice(2)) as string[])[key[1] === "R" ? 3 : 1]!;
  return plainText(key) ?? "";
}

/** The HTML syntax tree of a store key; a text the parser fails on shows as its plain text. */
export function parseBlock(key: string): BlockTree {
  try {
    return parseKey(key);
  } catch {
    if (isSplitKey(key) || isAheadKey(key)) return splitTree(NO_SPLIT);
    const text = { type: "text" as const, value: keyText(key) };
    return { type: "root", children: [{ type: "element", tagName: "p", properties: {}, children: [text] }] };
  }
}
