// The dialog that stores a new signing key, opened from Credentials and from in-chat action links.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { openBrisalSigningSetup } from "../../bridge/commands";
import { SIGNING_KEY_PREFIX } from "../../client/product";
import type { SigningKeyRequest } from "../../store/state";
import { saveSigningKeyAndVerify } from "../../controller/account";
import { Modal } from "../../kit/Modal";
import type { ProbeRefresh, RecordActivity } from "../types";
import "../views.css";

export const SIGNING_KEY_TEXTS = {
  title: "Set up signing key",
  field: "Signing key",
  cancel: "Cancel",
  save: "Save",
  saving: "Saving…",
  openFailed: "A new signing key couldn’t be opened. Try again.",
  saveFailed: "That signing key couldn’t be saved. Check it and try again.",
} as const;

export interface SigningKeyDialogProps {
  request: SigningKeyRequest;
  /** The last request already handled; by default the one current when the dialog mounts. */
  since?: number;
  refresh: ProbeRefresh;
  record: RecordActivity;
}

export function SigningKeyDialog({ request, since, refresh, record }: SigningKeyDialogProps) {
  const [open, setOpen] = useState(false);
  const [key, setKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const lastSeen = useRef(since ?? request.id);
  // Each opening makes the outcome of an earlier page opening stale.
  const attempt = useRef(0);

  useEffect(() => {
    if (request.id <= lastSeen.current) return;
    lastSeen.current = request.id;
    const current = ++attempt.current;
    setOpen(true);
    setKey("");
    setError("");
    setBusy(false);
    if (!request.generate) return;
    setBusy(true);
    openBrisalSigningSetup()
      .catch(() => {
        if (attempt.current === current) setError(SIGNING_KEY_TEXTS.openFailed);
      })
      .finally(() => {
        if (attempt.current === current) setBusy(false);
      });
  }, [request]);

  useEffect(
    () => () => {
      attempt.current += 1;
    },
    [],
  );

  const close = () => {
    if (busy) return;
    attempt.current += 1;
    setOpen(false);
    setKey("");
    setError("");
  };

  async function save(event?: FormEvent) {
    event?.preventDefault();
    if (busy || key.trim() === "") return;
    const current = ++attempt.current;
    setBusy(true);
    setError("");
    try {
      await saveSigningKeyAndVerify(key, refresh);
      if (attempt.current !== current) return;
      setKey("");
      setOpen(false);
      record("brisal", "Saved signing key", "Signing key is ready on this Mac");
    } catch {
      if (attempt.current === current) setError(SIGNING_KEY_TEXTS.saveFailed);
    } finally {
      if (attempt.current === current) setBusy(false);
    }
  }

  return (
    <Modal
      open={open}
      close={close}
      labelledBy="signing-key-title"
      closeOnBackdrop
      className="view-dialog"
      autoFocus={false}
      testId="signing-key-dialog"
    >
      <form className="schedule-form" onSubmit={(event) => void save(event)}>
        <h2 id="signing-key-title" className="dialog-title">
          {SIGNING_KEY_TEXTS.title}
        </h2>
        <label className="field">
          <span>{SIGNING_KEY_TEXTS.field}</span>
          <input
            type="password"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder={`${SIGNING_KEY_PREFIX}…`}
            value={key}
            onChange={(event) => setKey(event.target.value)}
          />
        </label>
        {error && (
          <p className="dialog-alert" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-footer">
          <button type="button" className="button" disabled={busy} onClick={close}>
            {SIGNING_KEY_TEXTS.cancel}
          </button>
          <button type="submit" className="button primary" disabled={busy || key.trim() === ""}>
            {busy ? SIGNING_KEY_TEXTS.saving : SIGNING_KEY_TEXTS.save}
          </button>
        </div>
      </form>
    </Modal>
  );
}
