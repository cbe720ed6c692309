// The "Schedule message" dialog: a conversation's scheduled prompt and its timing.
import { X } from "lucide-react";
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import type { Automation, ScheduleDraft, ScheduleInterval } from "../../client/records";
import { SCHEDULE_PRESETS } from "../../client/scheduleCodec";
import { Modal } from "../../kit/Modal";
import { localDateTimeValue } from "../../automations/scheduleStatus";
import { utf8Length } from "../../client/text";
import "../views.css";

export const EDITOR_TEXTS = {
  title: "Schedule message",
  close: "Close schedule",
  message: "Message",
  placeholder: "What should this chat do?",
  when: "When",
  dateTime: "Date and time",
  waitForChat: "Wait for this chat to finish.",
  saveFailed: "Couldn’t save the schedule. Try again.",
  pause: "Pause",
  resume: "Resume",
  remove: "Remove schedule",
  save: "Save",
  saving: "Saving",
} as const;

export const MESSAGE_LIMIT = 100_000;
/** The latest allowed one-time run, from now. */
export const ONCE_HORIZON_MS = 31_622_400_000;
const HOUR_MS = 3_600_000;
const LOCAL_MINUTE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/;

export interface ScheduleEditorProps {
  initial: ScheduleDraft;
  automation: Automation | null;
  running: boolean;
  close: () => void;
  save: (draft: ScheduleDraft) => Promise<void>;
  toggle: () => Promise<void>;
  remove: () => Promise<void>;
  /** Gets the focus back when the editor closes. */
  restoreRef: HTMLElement | null;
  now?: () => number;
}

export interface EditorForm {
  message: string;
  choice: string;
  dateTime: string;
}

/** The form's starting values for a draft opened at `now`. */
export function initialForm(draft: ScheduleDraft, now: number): EditorForm {
  const once = draft.schedule.kind === "once";
  const runAt = once ? Date.parse((draft.schedule as { runAt: string }).runAt) : NaN;
  return {
    message: draft.prompt,
    choice: once ? "once" : String((draft.schedule as { intervalMinutes: number }).intervalMinutes),
    dateTime: localDateTimeValue(Number.isFinite(runAt) ? runAt : now + HOUR_MS),
  };
}

/** The local time of a date-and-time field value, or NaN. */
function fieldTime(value: string): number {
  return LOCAL_MINUTE.test(value) ? new Date(value).getTime() : NaN;
}

/** Whether the field still shows the stored time of a one-time draft (compared at minute precision). */
export function showsStoredTime(draft: ScheduleDraft, dateTime: string): boolean {
  if (draft.schedule.kind !== "once") return false;
  const stored = Date.parse(draft.schedule.runAt);
  return Number.isFinite(stored) && localDateTimeValue(stored) === dateTime;
}

export function isValidForm(form: EditorForm, draft: ScheduleDraft, existing: boolean, now: number): boolean {
  const prompt = form.message.trim();
  // The backend measures the prompt in UTF-8 bytes.
  if (prompt === "" || utf8Length(prompt) > MESSAGE_LIMIT) return false;
  if (form.choice !== "once") return true;
  if (existing && showsStoredTime(draft, form.dateTime)) return true;
  const time = fieldTime(form.dateTime);
  return time > now && time <= now + ONCE_HORIZON_MS;
}

/** The draft to save: a copy of the initial one with the trimmed message and the chosen schedule. */
export function draftFromForm(form: EditorForm, draft: ScheduleDraft): ScheduleDraft {
  const prompt = form.message.trim();
  if (form.choice === "once") {
    const runAt =
      draft.schedule.kind === "once" && showsStoredTime(draft, form.dateTime)
        ? draft.schedule.runAt
        : new Date(fieldTime(form.dateTime)).toISOString();
    return { ...draft, prompt, schedule: { kind: "once", runAt } };
  }
  const kind = draft.schedule.kind === "monitoring" ? "monitoring" : "recurring";
  return { ...draft, prompt, schedule: { kind, intervalMinutes: Number(form.choice) as ScheduleInterval } };
}

export function ScheduleEditor(props: ScheduleEditorProps) {
  const { initial, automation, running, close, save, toggle, remove, restoreRef, now = Date.now } = props;
  const [form, setForm] = useState<EditorForm>(() => initialForm(initial, now()));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const savingRef = useRef(false);
  const mounted = useRef(true);
  const titleId = useId();
  const messageRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    mounted.current = true;
    // Again on the next frame: a view mounted in the same turn may still move the focus to its own field.
    const frame = requestAnimationFrame(() => messageRef.current?.focus());
    return () => {
      mounted.current = false;
      cancelAnimationFrame(frame);
    };
  }, []);

  const existing = automation !== null;
  const stored = existing && showsStoredTime(initial, form.dateTime);
  const valid = isValidForm(form, initial, existing, now());
  const closeUnlessSaving = () => {
    if (!savingRef.current) close();
  };

  async function run(operation: () => Promise<void>) {
    if (savingRef.current || running) return;
    savingRef.current = true;
    setSaving(true);
    setError("");
    try {
      await operation();
      if (mounted.current) close();
    } catch {
      if (mounted.current) setError(EDITOR_TEXTS.saveFailed);
    } finally {
      savingRef.current = false;
      if (mounted.current) setSaving(false);
    }
  }

  function submit(event: FormEvent) {
    event.preventDefault();
    // Validity depends on the time of day: check again at the moment of submitting.
    if (!isValidForm(form, initial, existing, now())) return;
    void run(() => save(draftFromForm(form, initial)));
  }

  const alert = error || (running ? EDITOR_TEXTS.waitForChat : "");
  const update = (patch: Partial<EditorForm>) => setForm((current) => ({ ...current, ...patch }));

  return (
    <Modal
      open
      close={closeUnlessSaving}
      labelledBy={titleId}
      closeOnBackdrop
      returnFocus={restoreRef}
      layer="editor"
      className="schedule-editor"
      autoFocus={false}
      testId="schedule-editor"
    >
      <form onSubmit={submit} className="schedule-form">
        <header className="dialog-header">
          <h2 id={titleId}>{EDITOR_TEXTS.title}</h2>
          <button
            type="button"
            className="icon-button"
            aria-label={EDITOR_TEXTS.close}
            disabled={saving}
            onClick={closeUnlessSaving}
          >
            <X size={16} aria-hidden />
          </button>
        </header>
        <label className="field">
          <span>{EDITOR_TEXTS.message}</span>
          <textarea
            ref={messageRef}
            aria-label={EDITOR_TEXTS.message}
            autoFocus
            maxLength={MESSAGE_LIMIT}
            placeholder={EDITOR_TEXTS.placeholder}
            value={form.message}
            onChange={(event) => update({ message: event.target.value })}
          />
        </label>
        <label className="field">
          <span>{EDITOR_TEXTS.when}</span>
          <select
            aria-label={EDITOR_TEXTS.when}
            value={form.choice}
            onChange={(event) => update({ choice: event.target.value })}
          >
            {SCHEDULE_PRESETS.map((preset) => (
              <option key={preset.value} value={preset.value}>
                {preset.label}
              </option>
            ))}
          </select>
        </label>
        {form.choice === "once" && (
          <label className="field">
            <span>{EDITOR_TEXTS.dateTime}</span>
            <input
              type="datetime-local"
              aria-label={EDITOR_TEXTS.dateTime}
              required
              min={stored ? undefined : localDateTimeValue(now())}
              value={form.dateTime}
              onChange={(event) => update({ dateTime: event.target.value })}
            />
          </label>
        )}
        <p className="dialog-alert" role="alert">
          {alert}
        </p>
        <footer className="dialog-footer">
          {automation && (
            <>
              <button type="button" className="button" disabled={saving || running} onClick={() => void run(toggle)}>
                {automation.enabled ? EDITOR_TEXTS.pause : EDITOR_TEXTS.resume}
              </button>
              <button
                type="button"
                className="button danger"
                disabled={saving || running}
                onClick={() => void run(remove)}
              >
                {EDITOR_TEXTS.remove}
              </button>
            </>
          )}
          <button type="submit" className="button primary" disabled={!valid || saving || running}>
            {saving ? EDITOR_TEXTS.saving : EDITOR_TEXTS.save}
          </button>
        </footer>
      </form>
    </Modal>
  );
}
