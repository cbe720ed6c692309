// Markdown source to an HTML syntax tree: CommonMark with GFM (`singleTilde: false`), raw HTML kept as text and
// every link target decided on the raw source. Pure, so that it runs the same in a worker and on the page.
import type { Element, Root as HastRoot } from "hast";
import { urlAttributes } from "html-url-attributes";
import type { Root as MdastRoot, Nodes as MdastNodes } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { SKIP, visit } from "unist-util-visit";
import { parseActionLink } from "../client/actionLinks";
import { safeWebUrl } from "./safeWebUrl";

/** A footnote reference of a block: its label as written and the identifier that numbers it. */
export interface FootnoteRef {
  label: string;
  id: string;
  /** What the reference's element id is made of. */
  safe: string;
}

export type BlockTree = HastRoot & { data?: { footnotes?: FootnoteRef[] } };

/** Footnote reference elements' ids begin with this. */
export const FOOTNOTE_REF_PREFIX = "user-content-fnref-";

/** The store key of a block of a finished answer: `definitions` (the answer's link and footnote definitions, or
 * nothing) are parsed after `text` so that its references resolve, and the tree leaves out footnote sections and
 * lists the block's footnote references, which the answer numbers as a whole. */
export function definitionsKey(text: string, definitions: string): string {
  return `\0${text.length}\0${text}${definitions === "" ? "" : `\n\n${definitions}`}`;
}

/** The store key of a text parsed as it stands. */
export function plainKey(text: string): string {
  return text.charCodeAt(0) === 0 ? `\0\0${text}` : text;
}

/** Every URL that reaches the output: action links unchanged, else an acceptable web link, else nothing. */
function filterUrl(url: string): string {
  return parseActionLink(url) ? url : (safeWebUrl(url) ?? "");
}

/** Decides every link target on the raw source text, before it is normalised; an action link's raw target
 * rides along as `dataActionHref`. */
function remarkLinkFilter() {
  return (tree: MdastRoot) => {
    visit(tree, (node: MdastNodes) => {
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

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm, { singleTilde: false })
  .use(remarkLinkFilter)
  .use(remarkRehype, { allowDangerousHtml: true })
  .freeze();

/** Raw HTML becomes its text, URL attributes pass `filterUrl`, and positions are dropped (the tree travels). */
function finish(tree: HastRoot): HastRoot {
  visit(tree, (node, index, parent) => {
    delete node.position;
    if (node.type === "raw" && parent && index !== undefined) {
      parent.children[index] = { type: "text", value: node.value };
      return;
    }
    if (node.type !== "element") return;
    const element = node as Element;
    for (const [key, elements] of Object.entries(urlAttributes)) {
      if (!Object.hasOwn(element.properties, key)) continue;
      if (elements === null || elements.includes(element.tagName)) {
        element.properties[key] = filterUrl(String(element.properties[key] ?? ""));
      }
    }
  });
  return tree;
}

/** The footnote references of `tree` outside footnote definitions, in order. */
function footnoteRefs(tree: MdastRoot): { label: string; id: string }[] {
  const refs: { label: string; id: string }[] = [];
  visit(tree, (node: MdastNodes) => {
    if (node.type === "footnoteDefinition") return SKIP;
    if (node.type === "footnoteReference")
      refs.push({ label: node.label ?? node.identifier, id: node.identifier.toUpperCase() });
    return undefined;
  });
  return refs;
}

function parseTree(source: string, blockLength: number | undefined): BlockTree {
  const mdast = processor.parse(source);
  if (blockLength === undefined) return finish(processor.runSync(mdast) as HastRoot);
  const refs = footnoteRefs(mdast);
  const tree = processor.runSync(mdast) as BlockTree;
  // Footnotes show in one section at the end of the answer; the block keeps its references.
  const section = tree.children.findIndex((node) => node.type === "element" && node.properties.dataFootnotes);
  if (section >= 0)
    tree.children.splice(section > 0 && tree.children[section - 1]!.type === "text" ? section - 1 : section);
  const footnotes: FootnoteRef[] = [];
  let at = 0;
  visit(tree, "element", (element: Element) => {
    if (!element.properties.dataFootnoteRef) return;
    const ref = refs[at++];
    const id = String(element.properties.id ?? "");
    if (!ref || !id.startsWith(FOOTNOTE_REF_PREFIX)) return;
    const repeat = footnotes.filter((other) => other.id === ref.id).length;
    footnotes.push({
      ...ref,
      safe: id.slice(FOOTNOTE_REF_PREFIX.length, repeat > 0 ? -`-${repeat + 1}`.length : undefined),
    });
  });
  if (footnotes.length > 0) tree.data = { footnotes };
  return finish(tree);
}

/** The HTML syntax tree of one Markdown text (a store key: see `plainKey` and `definitionsKey`); a text the parser
 * fails on shows as its plain text. */
export function parseBlock(key: string): BlockTree {
  let source = key;
  let blockLength: number | undefined;
  if (key.charCodeAt(0) === 0) {
    const end = key.indexOf("\0", 1);
    blockLength = end > 1 ? Number(key.slice(1, end)) : undefined;
    source = key.slice(end + 1);
  }
  try {
    return parseTree(source, blockLength);
  } catch {
    const text = { type: "text" as const, value: blockLength === undefined ? source : source.slice(0, blockLength) };
    return { type: "root", children: [{ type: "element", tagName: "p", properties: {}, children: [text] }] };
  }
}
