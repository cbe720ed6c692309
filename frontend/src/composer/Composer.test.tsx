import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import type { AgentId, Conversation, RuntimeStatus } from "../client/records";
import { Composer, type ComposerInput } from "./Composer";
import { limitLabel, messageLimit, textBytes } from "./limits";
import { draftTooLong, textTooLong } from "./texts";

const LIMIT = messageLimit("claude");
const runtime = (id: RuntimeStatus["id"]): RuntimeStatus => ({
  id,
  label: id,
  installed: true,
  authenticated: true,
  version: "1",
});
const conversation = (backend: AgentId): Conversation => ({
  id: "c1",
  title: "New conversation",
  backend,
  messages: [],
  updatedAt: 0,
});

function Harness({ initialDraft = "", onSend }: { initialDraft?: string; onSend: ComposerInput["onSend"] }) {
  const [draft, setDraft] = useState(initialDraft);
  const [attachments, setAttachments] = useState<ComposerInput["attachments"]>([]);
  return (
    <Composer
      conversation={conversation("claude")}
      setEffort={() => {}}
      draft={draft}
      setDraft={setDraft}
      attachments={attachments}
      setAttachments={setAttachments}
      onSend={onSend}
      isRunning={false}
      stop={() => {}}
      runtimes={[runtime("brisal"), runtime("claude"), runtime("codex")]}
      onSignIn={() => {}}
      queued={[]}
      removeQueued={() => {}}
      moveQueued={() => {}}
    />
  );
}

let restore: () => void;
beforeEach(() => {
  restore = setTransport(new FakeTransport().answer("list_skills", () => []));
});
afterEach(() => restore());

const field = () => screen.getByLabelText("Message Brisal") as HTMLTextAreaElement;
const alertText = () => screen.queryByRole("alert")?.textContent ?? "";
const TOO_LONG = textTooLong(limitLabel(LIMIT));
const DRAFT_TOO_LONG = draftTooLong(limitLabel(LIMIT));

/** Pastes `text` where the selection is; the field takes it unless the paste is refused. */
function paste(text: string): boolean {
  const element = field();
  const taken = fireEvent.paste(element, { clipboardData: { files: [], getData: () => text } });
  if (taken) {
    const { selectionStart, selectionEnd, value } = element;
    fireEvent.change(element, { target: { value: value.slice(0, selectionStart) + text + value.slice(selectionEnd) } });
  }
  return taken;
}

/** Types `text` as one insertion the engine announces first; false when it is refused. */
function typeText(text: string, inputType = "insertText"): boolean {
  const element = field();
  const event = new InputEvent("beforeinput", { inputType, data: text, cancelable: true, bubbles: true });
  let taken = false;
  act(() => {
    taken = element.dispatchEvent(event);
  });
  if (taken) {
    const { selectionStart, selectionEnd, value } = element;
    const inserted = inputType === "insertLineBreak" ? "\n" : text;
    fireEvent.change(element, {
      target: { value: value.slice(0, selectionStart) + inserted + value.slice(selectionEnd) },
    });
  }
  return taken;
}

const select = (start: number, end: number) => field().setSelectionRange(start, end);

describe("message size", () => {
  it.each([
    ["ASCII", "abc", 3],
    ["two-byte letters", "café", 5],
    ["three-byte signs", "€", 3],
    ["a pair of surrogates", "🌍", 4],
    ["a lone surrogate, read as its replacement", "\ud800x", 4],
  ])("%s", (_name, text, bytes) => {
    expect(textBytes(text)).toBe(bytes);
  });

  it("is the same for both agents, and read as the user would", () => {
    expect(messageLimit("codex")).toBe(LIMIT);
    expect(limitLabel(1_000_000)).toBe("1 MB");
    expect(limitLabel(500_000)).toBe("500 KB");
  });
});

describe("composer limit", () => {
  it("refuses a paste over the limit before the field takes it, keeping the draft", () => {
    render(<Harness initialDraft="typed before" onSend={async () => true} />);
    select(12, 12);
    expect(paste("x".repeat(LIMIT))).toBe(false);
    expect(field().value).toBe("typed before");
    expect(alertText()).toBe(TOO_LONG);
    // The next change that is taken clears the refusal.
    expect(typeText("!")).toBe(true);
    expect(field().value).toBe("typed before!");
    expect(alertText()).toBe("");
  });

  it("takes a paste of exactly the limit and sends it", async () => {
    const onSend = vi.fn(async () => true);
    render(<Harness onSend={onSend} />);
    const text = "é".repeat(LIMIT / 2);
    expect(paste(text)).toBe(true);
    expect(alertText()).toBe("");
    await act(async () => fireEvent.keyDown(field(), { key: "Enter" }));
    expect(onSend).toHaveBeenCalledWith(text, [], "queue");
    expect(field().value).toBe("");
  });

  it.each([
    ["a key at the limit", "insertText", "a", 0, 0, false],
    ["a new line at the limit", "insertLineBreak", null, 0, 0, false],
    ["a two-byte letter one byte short", "insertText", "é", 1, 0, false],
    ["a letter over a selected one", "insertText", "b", 0, 1, true],
    ["a drop over the limit", "insertFromDrop", "dropped", 0, 0, false],
  ])("%s", (_name, inputType, data, short, selected, taken) => {
    const draft = "a".repeat(LIMIT - short);
    render(<Harness initialDraft={draft} onSend={async () => true} />);
    select(10, 10 + selected);
    expect(typeText(data as string, inputType)).toBe(taken);
    if (!taken) {
      expect(field().value).toBe(draft);
      expect(alertText()).toBe(TOO_LONG);
    }
  });

  it("keeps a stored draft over the limit, refuses to send it, and sends it once short enough", async () => {
    const onSend = vi.fn(async () => true);
    const draft = "a".repeat(LIMIT + 2);
    render(<Harness initialDraft={draft} onSend={onSend} />);
    expect(alertText()).toBe(DRAFT_TOO_LONG);
    await act(async () => fireEvent.keyDown(field(), { key: "Enter" }));
    expect(onSend).not.toHaveBeenCalled();
    expect(field().value).toBe(draft);
    // It cannot grow, but it can be shortened.
    select(draft.length, draft.length);
    expect(typeText("b")).toBe(false);
    expect(field().value).toBe(draft);
    fireEvent.change(field(), { target: { value: `${draft.slice(0, LIMIT - 1)}\n\n` } });
    expect(alertText()).toBe("");
    await act(async () => fireEvent.keyDown(field(), { key: "Enter" }));
    expect(onSend).toHaveBeenCalledWith("a".repeat(LIMIT - 1), [], "queue");
  });
});
