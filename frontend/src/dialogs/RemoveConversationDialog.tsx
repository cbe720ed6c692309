import { useId } from "react";
import { Modal } from "../kit/Modal";
import { useFocusFallback } from "./focusFallback";
import "./dialogs.css";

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
  const titleId = useId();
  const textId = useId();
  useFocusFallback(open);
  const title = props.title || REMOVE_TEXTS.untitled;
  return (
    <Modal
      open={open}
      close={closeRemoveConversation}
      labelledBy={titleId}
      closeOnBackdrop
      returnFocus={returnFocus}
      className="small-dialog"
      testId="remove-dialog"
    >
      <h2 id={titleId} className="dialog-title">
        {blocked ? REMOVE_TEXTS.blockedTitle : REMOVE_TEXTS.title}
      </h2>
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
    </Modal>
  );
}
