import { useEffect, useId, useRef, type FormEvent } from "react";
import { RENAME_LIMIT } from "../navigation/conversationList";
import { useDialogFocus } from "./useDialogFocus";

export const RENAME_TEXTS = {
  title: "Rename conversation",
  field: "Conversation name",
  cancel: "Cancel",
  save: "Save",
} as const;

export interface RenameDialogProps {
  open: boolean;
  value: string;
  onChange: (value: string) => void;
  cancelRename: () => void;
  saveRename: () => void;
  returnFocus: HTMLElement | null;
}

export function RenameDialog({ open, value, onChange, cancelRename, saveRename, returnFocus }: RenameDialogProps) {
  const dialogRef = useRef<HTMLFormElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const titleId = useId();
  useDialogFocus(dialogRef, { open, onClose: cancelRename, returnFocus, fallback: activeSidebarEntry });

  useEffect(() => {
    if (!open) return;
    fieldRef.current?.focus();
    fieldRef.current?.select();
  }, [open]);

  if (!open) return null;
  const blank = value.trim() === "";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!blank) saveRename();
  };
  return (
    <div className="dialog-backdrop" onPointerDown={(event) => event.target === event.currentTarget && cancelRename()}>
      <form
        ref={dialogRef}
        className="dialog small-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onSubmit={submit}
        data-testid="rename-dialog"
      >
        <h2 id={titleId}>{RENAME_TEXTS.title}</h2>
        <label className="field">
          <span className="field-label">{RENAME_TEXTS.field}</span>
          <input
            ref={fieldRef}
            type="text"
            value={value}
            maxLength={RENAME_LIMIT}
            onChange={(event) => onChange(event.target.value)}
            autoComplete="off"
          />
        </label>
        <div className="dialog-actions">
          <button type="button" className="button secondary" onClick={cancelRename}>
            {RENAME_TEXTS.cancel}
          </button>
          <button type="submit" className="button primary" disabled={blank}>
            {RENAME_TEXTS.save}
          </button>
        </div>
      </form>
    </div>
  );
}

/** The sidebar's active entry: where focus goes when the element to refocus has left the page. */
export const activeSidebarEntry = () => document.querySelector<HTMLElement>(".sidebar-entry.active .sidebar-entry-main");
