import { ChevronDown, LoaderCircle, Sparkles } from "lucide-react";
import { memo, useState } from "react";
import type { MessageStatus, TracePart } from "../client/records";
import { THINKING } from "./texts";
import { toolLabel } from "./toolLabel";

export interface TraceViewProps {
  parts: TracePart[];
  status: MessageStatus;
}

const ToolRow = memo(function ToolRow({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const { label, icon: Icon } = toolLabel(text);
  return (
    <li className="trace-tool">
      <details open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
        <summary>
          <Icon size={13} aria-hidden />
          <strong>{label}</strong>
          <ChevronDown size={12} aria-hidden className="trace-chevron" />
        </summary>
        <pre className="trace-raw">{text}</pre>
      </details>
    </li>
  );
});

const ThinkingRow = memo(function ThinkingRow({ text }: { text: string }) {
  return (
    <li className="trace-thinking">
      <div className="trace-thinking-head">
        <Sparkles size={13} aria-hidden />
        <strong>{THINKING}</strong>
      </div>
      <p className="trace-thinking-text">{text}</p>
    </li>
  );
});

const partLabel = (part: TracePart) => (part.kind === "tool" ? toolLabel(part.text).label : THINKING);

/** The collapsible trace of a streaming answer's thinking and tool steps. */
export const TraceView = memo(function TraceView({ parts }: TraceViewProps) {
  const [open, setOpen] = useState(false);
  const last = parts[parts.length - 1];
  if (!last) return null;
  return (
    <details className="trace" data-testid="trace" open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary className="trace-summary">
        <LoaderCircle size={13} aria-hidden className="spin" />
        <span data-testid="trace-label">{partLabel(last)}</span>
        <ChevronDown size={12} aria-hidden className="trace-chevron" />
      </summary>
      {open && (
        <ol className="trace-parts">
          {parts.map((part) =>
            part.kind === "tool" ? (
              <ToolRow key={part.id} text={part.text} />
            ) : (
              <ThinkingRow key={part.id} text={part.text} />
            ),
          )}
        </ol>
      )}
    </details>
  );
});
