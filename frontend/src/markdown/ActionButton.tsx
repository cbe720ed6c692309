import { useState, type ReactNode } from "react";
import { parseActionLink, runActionLink } from "../client/actionLinks";
import type { ActionContext } from "../client/records";
import { ACTION_BUSY, ACTION_FAILED, SCHEDULE_CAPTIONS } from "./texts";

export interface ActionButtonProps {
  href: string;
  context: ActionContext;
  children: ReactNode;
  /** Where the link's node begins in the answer's text: what the button stands for. */
  at?: number;
  /** The link's title. */
  title?: string;
}

/** An in-chat action link drawn as a button that runs the link and shows its outcome. */
export function ActionButton({ href, context, children, at, title }: ActionButtonProps) {
  const [state, setState] = useState<"idle" | "busy" | "error">("idle");
  const [resultLabel, setResultLabel] = useState("");
  const request = parseActionLink(href);
  const caption = request?.kind === "schedule-control" ? SCHEDULE_CAPTIONS[request.operation] : children;

  // A button gone meanwhile ignores the outcome (React drops state set after unmounting).
  const settle = (label: string, error: boolean | undefined) => {
    setResultLabel(label);
    setState(error ? "error" : "idle");
  };
  const press = () => {
    setState("busy");
    setResultLabel("");
    runActionLink(href, context).then(
      (result) => settle(result.label, result.error),
      () => settle(ACTION_FAILED, true),
    );
  };

  return (
    <button
      type="button"
      className="md-action"
      data-state={state}
      data-testid="action-button"
      data-at={at}
      title={title}
      disabled={state === "busy"}
      onClick={press}
    >
      <span aria-live="polite">{state === "busy" ? ACTION_BUSY : resultLabel || caption}</span>
    </button>
  );
}
