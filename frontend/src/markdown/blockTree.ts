// Markdown source to an HTML syntax tree: CommonMark with GFM (`singleTilde: false`), raw HTML kept as text and
// every link target decided on the raw source. Pure, so that it runs the same in a worker and on the page.
import type { Element, Root as HastRoot } from "hast";
import { urlAttributes } from "html-url-attributes";
import type { Root as MdastRoot, Nodes as MdastNodes } from "mdast";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { visit } from "unist-util-visit";
import { parseActionLink } from "../client/actionLinks";
import { safeWebUrl } from "./safeWebUrl";

export type BlockTree = HastRoot;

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

/** The HTML syntax tree of one Markdown text; a text the parser fails on shows as its plain text. */
export function parseBlock(source: string): BlockTree {
  try {
    return finish(processor.runSync(processor.parse(source)) as HastRoot);
  } catch {
    const text = { type: "text" as const, value: source };
    return { type: "root", children: [{ type: "element", tagName: "p", properties: {}, children: [text] }] };
  }
}
