import { useEffect, useId, useRef, type FormEvent } from "react";
import { RENAME_LIMIT } from "../navigation/conversationList";
import { Modal } from "../kit/Modal";
import "./dialogs.css";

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
  const titleId = useId();
  return (
    <Modal
      open={open}
      close={cancelRename}
      labelledBy={titleId}
      closeOnBackdrop
      returnFocus={returnFocus}
      autoFocus={false}
      className="small-dialog"
      testId="rename-dialog"
    >
      <RenameForm
        titleId={titleId}
        value={value}
        onChange={onChange}
        cancelRename={cancelRename}
        saveRename={saveRename}
      />
    </Modal>
  );
}

interface RenameFormProps extends Pick<RenameDialogProps, "value" | "onChange" | "cancelRename" | "saveRename"> {
  titleId: string;
}

function RenameForm({ titleId, value, onChange, cancelRename, saveRename }: RenameFormProps) {
  const fieldRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    fieldRef.current?.focus();
    fieldRef.current?.select();
  }, []);
  const blank = value.trim() === "";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!blank) saveRename();
  };
  return (
    <form onSubmit={submit}>
      <h2 id={titleId} className="dialog-title">
        {RENAME_TEXTS.title}
      </h2>
      <label className="dialog-field">
        <span className="dialog-field-label">{RENAME_TEXTS.field}</span>
        <input
          ref={fieldRef}
          type="text"
          value={value}
          maxLength={RENAME_LIMIT}
          onChange={(event) => onChange(event.target.value)}
          autoComplete="off"
          spellCheck={false}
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
  );
}
