import { lazy, Suspense } from "react";
import type { MarkdownMessageProps } from "../markdown/MarkdownMessage";
import { CopyButton } from "./CopyButton";
import { FORMATTING_RESPONSE } from "./texts";

const loadRenderer = () => import("../markdown/MarkdownMessage");
const MarkdownMessage = lazy(loadRenderer);

/** Loads the renderer and starts its parser while an answer is on its way, so that neither holds up its first
 * lines. */
export function preloadMarkdown() {
  loadRenderer().then(
    (renderer) => renderer.warmParser(),
    () => {},
  );
}

export function TypingDots({ label }: { label?: string }) {
  const labelled = label ? { role: "status", "aria-label": label } : { "aria-hidden": true };
  return (
    <span className="typing-dots" data-testid="typing-dots" {...labelled}>
      <span />
      <span />
      <span />
    </span>
  );
}

/** The Markdown renderer; its chunk loads the first time it is needed, with dots meanwhile. */
export function LazyMarkdown(props: MarkdownMessageProps) {
  return (
    <Suspense fallback={<TypingDots label={FORMATTING_RESPONSE} />}>
      <MarkdownMessage copyControl={CopyButton} {...props} />
    </Suspense>
  );
}
