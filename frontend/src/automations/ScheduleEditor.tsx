import type { Automation, ScheduleDraft } from "../client/records";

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
}

export function ScheduleEditor(_props: ScheduleEditorProps) {
  return null;
}
