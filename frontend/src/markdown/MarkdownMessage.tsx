// The Markdown renderer, loaded as its own chunk the first time an assistant text is shown.
import { createContext, memo, useContext, useRef, type ComponentProps, type MouseEvent } from "react";
import Markdown, { type Components, type ExtraProps } from "react-markdown";
import remarkGfm from "remark-gfm";
import { openExternalUrl } from "../bridge/commands";
import { parseActionLink } from "../client/actionLinks";
import type { ActionContext } from "../client/records";
import { ActionButton } from "./ActionButton";
import { splitBlocks, type BlockSplit } from "./blocks";
import { safeWebUrl } from "./safeWebUrl";
import { IMAGE_PREFIX, IMAGE_PREVIEW_BLOCKED, UNSUPPORTED_LINK } from "./texts";

export interface MarkdownMessageProps {
  text: string;
  actionContext: ActionContext;
  /** While the text still grows it is drawn block by block, so that only its last block is parsed again. */
  streaming?: boolean;
}

interface MdNode {
  type: string;
  url?: string;
  children?: MdNode[];
  data?: { hProperties?: Record<string, unknown> };
}

/** Decides every link target on the raw source text, before the renderer normalises it. */
function remarkLinkFilter() {
  const walk = (node: MdNode) => {
    if ((node.type === "link" || node.type === "definition" || node.type === "image") && node.url !== undefined) {
      const raw = node.url;
      if (parseActionLink(raw)) {
        node.data = { ...node.data, hProperties: { ...node.data?.hProperties, dataActionHref: raw } };
      } else {
        node.url = safeWebUrl(raw) ?? "";
      }
    }
    node.children?.forEach(walk);
  };
  return walk;
}

/** Every URL that reaches the output: action links unchanged, else an acceptable web link, else nothing. */
export function filterUrl(url: string): string {
  return parseActionLink(url) ? url : (safeWebUrl(url) ?? "");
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

const components: Components = { a: Link, img: BlockedImage };
const remarkPlugins = [[remarkGfm, { singleTilde: false }], remarkLinkFilter] as ComponentProps<
  typeof Markdown
>["remarkPlugins"];

const Block = memo(function Block({ text }: { text: string }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} components={components} urlTransform={filterUrl}>
      {text}
    </Markdown>
  );
});

const GROUP_SIZE = 16;

interface GroupProps {
  blocks: string[];
  start: number;
  end: number;
}

// Finished blocks never change, so a group of them is drawn once: a new delta costs the same however long the
// answer has grown.
const BlockGroup = memo(
  function BlockGroup({ blocks, start, end }: GroupProps) {
    const items = [];
    for (let i = start; i < end; i++) items.push(<Block key={i} text={blocks[i]!} />);
    return <>{items}</>;
  },
  (a, b) => a.start === b.start && a.end === b.end,
);

function StreamingBlocks({ text }: { text: string }) {
  const cache = useRef<{ split: BlockSplit; generation: number } | undefined>(undefined);
  const previous = cache.current;
  const split = splitBlocks(text, previous?.split);
  const extended = previous !== undefined && text.startsWith(previous.split.source);
  const generation = previous === undefined ? 0 : extended ? previous.generation : previous.generation + 1;
  cache.current = { split, generation };

  const finished = split.blocks.length - 1;
  const groups = [];
  for (let start = 0; start < finished; start += GROUP_SIZE) {
    const end = Math.min(start + GROUP_SIZE, finished);
    groups.push(<BlockGroup key={`${generation}:${start}`} blocks={split.blocks} start={start} end={end} />);
  }
  return (
    <>
      {groups}
      <Block key={`${generation}:open:${finished}`} text={split.blocks[finished]!} />
    </>
  );
}

function MarkdownMessage({ text, actionContext, streaming = false }: MarkdownMessageProps) {
  return (
    <ActionContextValue.Provider value={actionContext}>
      <div className="markdown" data-testid="markdown">
        {streaming ? <StreamingBlocks text={text} /> : <Block text={text} />}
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
