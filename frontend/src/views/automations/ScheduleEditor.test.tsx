import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../bridge/fakeTransport";
import type { ScheduleDraft } from "../../client/records";
import {
  draftFromForm,
  EDITOR_TEXTS,
  isValidForm,
  ONCE_HORIZON_MS,
  ScheduleEditor,
  type ScheduleEditorProps,
} from "./ScheduleEditor";
import { localDateTimeValue } from "../../automations/scheduleStatus";
import { automation } from "../../automations/testFixtures";

// 2026-03-07 10:00 in New York, the day before the spring change.
const NOW = Date.parse("2026-03-07T15:00:00.000Z");
const daily: ScheduleDraft = {
  prompt: "Check",
  schedule: { kind: "recurring", intervalMinutes: 1440 },
  notify: true,
  name: "n",
};
const storedPast = "2026-03-01T14:00:00Z"; // a stored text the page would write differently
const once: ScheduleDraft = { prompt: "Check", schedule: { kind: "once", runAt: storedPast } };

function renderEditor(overrides: Partial<ScheduleEditorProps> = {}) {
  const props: ScheduleEditorProps = {
    initial: daily,
    automation: null,
    running: false,
    close: vi.fn(),
    save: vi.fn(async () => {}),
    toggle: vi.fn(async () => {}),
    remove: vi.fn(async () => {}),
    restoreRef: null,
    now: () => NOW,
    ...overrides,
  };
  render(<ScheduleEditor {...props} />);
  return props;
}

const form = (message: string, choice: string, dateTime = "") => ({ message, choice, dateTime });
const local = (iso: string) => localDateTimeValue(Date.parse(iso));

describe("isValidForm", () => {
  it.each<[string, ReturnType<typeof form>, ScheduleDraft, boolean, boolean]>([
    ["an interval", form("hi", "60"), daily, false, true],
    ["a blank message", form("   ", "60"), daily, false, false],
    ["a message over 100,000 UTF-8 bytes", form("é".repeat(50_001), "60"), daily, false, false],
    ["once in the past", form("hi", "once", local("2026-03-07T14:59:00Z")), daily, false, false],
    ["once now", form("hi", "once", local("2026-03-07T15:00:00Z")), daily, false, false],
    ["once a minute ahead", form("hi", "once", local("2026-03-07T15:01:00Z")), daily, false, true],
    ["once 366 days ahead", form("hi", "once", localDateTimeValue(NOW + ONCE_HORIZON_MS)), daily, false, true],
    [
      "once a minute past 366 days",
      form("hi", "once", localDateTimeValue(NOW + ONCE_HORIZON_MS + 60_000)),
      daily,
      false,
      false,
    ],
    ["a garbage time", form("hi", "once", "soon"), daily, false, false],
    ["the stored past time of an existing automation", form("hi", "once", local(storedPast)), once, true, true],
    ["the stored past time of a new draft", form("hi", "once", local(storedPast)), once, false, false],
  ])("%s", (_name, values, draft, existing, valid) => {
    expect(isValidForm(values, draft, existing, NOW)).toBe(valid);
  });
});

describe("draftFromForm", () => {
  const monitoring: ScheduleDraft = { prompt: "p", schedule: { kind: "monitoring", intervalMinutes: 15 } };
  it.each<[string, ReturnType<typeof form>, ScheduleDraft, ScheduleDraft["schedule"]]>([
    [
      "the stored runAt goes back byte-identical",
      form(" hi ", "once", local(storedPast)),
      once,
      { kind: "once", runAt: storedPast },
    ],
    [
      "a new time in UTC with milliseconds",
      form("hi", "once", "2026-03-08T03:30"),
      once,
      { kind: "once", runAt: "2026-03-08T07:30:00.000Z" },
    ],
    [
      "an interval keeps a monitoring draft monitoring",
      form("hi", "60"),
      monitoring,
      { kind: "monitoring", intervalMinutes: 60 },
    ],
    [
      "once makes a monitoring draft one-time",
      form("hi", "once", "2026-03-07T12:00"),
      monitoring,
      { kind: "once", runAt: "2026-03-07T17:00:00.000Z" },
    ],
    ["an interval on a daily draft", form("hi", "15"), daily, { kind: "recurring", intervalMinutes: 15 }],
  ])("%s", (_name, values, draft, schedule) => {
    const result = draftFromForm(values, draft);
    expect(result.schedule).toEqual(schedule);
    expect(result.prompt).toBe("hi");
  });
});

describe("ScheduleEditor", () => {
  it("starts from the draft, focuses the message and saves a trimmed copy", async () => {
    const props = renderEditor();
    const message = screen.getByRole("textbox", { name: "Message" });
    expect(message).toHaveFocus();
    expect(message).toHaveValue("Check");
    expect(screen.getByRole("combobox", { name: "When" })).toHaveValue("1440");
    expect(screen.queryByLabelText("Date and time")).toBeNull();
    await userEvent.type(message, "  ");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(props.save).toHaveBeenCalledWith({ ...daily, prompt: "Check" });
    expect(props.close).toHaveBeenCalled();
  });

  it("choosing Once shows the field an hour from now with the current minute as its lowest value", async () => {
    renderEditor();
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "When" }), "once");
    const field = screen.getByLabelText("Date and time");
    expect(field).toHaveValue("2026-03-07T11:00");
    expect(field).toHaveAttribute("min", "2026-03-07T10:00");
  });

  it("an existing one-time automation shows its stored time without a lowest value", () => {
    renderEditor({ initial: once, automation: automation({ cron: `@once:${storedPast}` }) });
    expect(screen.getByLabelText("Date and time")).not.toHaveAttribute("min");
    expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Pause" })).toBeEnabled();
  });

  it("while the chat runs everything waits", () => {
    renderEditor({ automation: automation({ enabled: false }), running: true });
    expect(screen.getByRole("alert")).toHaveTextContent(EDITOR_TEXTS.waitForChat);
    for (const name of ["Resume", "Remove schedule", "Save"])
      expect(screen.getByRole("button", { name })).toBeDisabled();
  });

  it("a failure keeps the editor open with its fixed text; saving blocks closing", async () => {
    const pending = deferred<void>();
    const props = renderEditor({ automation: automation(), toggle: () => pending.promise });
    await userEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(screen.getByRole("button", { name: "Saving" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Close schedule" })).toBeDisabled();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(props.close).not.toHaveBeenCalled();
    await act(async () => pending.reject("backend text"));
    expect(screen.getByRole("alert")).toHaveTextContent(EDITOR_TEXTS.saveFailed);
    expect(screen.getByRole("textbox", { name: "Message" })).toHaveValue("Check");
    await userEvent.keyboard("{Escape}");
    expect(props.close).toHaveBeenCalledTimes(1);
  });

  it("remove runs the removal and closes", async () => {
    const props = renderEditor({ automation: automation() });
    await userEvent.click(screen.getByRole("button", { name: "Remove schedule" }));
    expect(props.remove).toHaveBeenCalled();
    expect(props.close).toHaveBeenCalled();
  });

  it("a blank message keeps Save disabled", async () => {
    renderEditor();
    await userEvent.clear(screen.getByRole("textbox", { name: "Message" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Message" }), "   ");
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
  });
});
