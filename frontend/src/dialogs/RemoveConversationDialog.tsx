import { useEffect, useId, useRef } from "react";
import { activeSidebarEntry } from "./RenameDialog";
import { useDialogFocus } from "./useDialogFocus";

export const REMOVE_TEXTS = {
  blockedTitle: "Stop this conversation first",
  blockedText: "Stop the current task and clear its queued messages before removing it.",
  close: "Close",
  title: "Remove conversation?",
  removed: (title: string) => `“${title}” will be removed from Brisal Desktop.`,
  schedule: " Its schedule will also be removed.",
  history: " Your AI provider will keep its original history.",
  cancel: "Cancel",
  remove: "Remove",
  untitled: "Conversation",
} as const;

export interface RemoveConversationDialogProps {
  open: boolean;
  /** The conversation's title; empty when it is gone. */
  title: string;
  blocked: boolean;
  scheduled: boolean;
  error: string;
  closeRemoveConversation: () => void;
  confirmRemoveConversation: () => void;
  returnFocus: HTMLElement | null;
}

export function RemoveConversationDialog(props: RemoveConversationDialogProps) {
  const { open, blocked, scheduled, error, closeRemoveConversation, confirmRemoveConversation, returnFocus } = props;
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const textId = useId();
  useDialogFocus(dialogRef, { open, onClose: closeRemoveConversation, returnFocus, fallback: activeSidebarEntry });
  useEffect(() => {
    if (open) dialogRef.current?.focus();
  }, [open]);

  if (!open) return null;
  const title = props.title || REMOVE_TEXTS.untitled;
  return (
    <div
      className="dialog-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && closeRemoveConversation()}
    >
      <div
        ref={dialogRef}
        className="dialog small-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={textId}
        tabIndex={-1}
        data-testid="remove-dialog"
      >
        <h2 id={titleId}>{blocked ? REMOVE_TEXTS.blockedTitle : REMOVE_TEXTS.title}</h2>
        <p id={textId} className="dialog-text">
          {blocked
            ? REMOVE_TEXTS.blockedText
            : REMOVE_TEXTS.removed(title) + (scheduled ? REMOVE_TEXTS.schedule : "") + REMOVE_TEXTS.history}
        </p>
        {error ? (
          <p className="dialog-error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="dialog-actions">
          {blocked ? (
            <button type="button" className="button secondary" onClick={closeRemoveConversation}>
              {REMOVE_TEXTS.close}
            </button>
          ) : (
            <>
              <button type="button" className="button secondary" onClick={closeRemoveConversation}>
                {REMOVE_TEXTS.cancel}
              </button>
              <button type="button" className="button danger" onClick={confirmRemoveConversation}>
                {REMOVE_TEXTS.remove}
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
