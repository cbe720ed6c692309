import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeTransport } from "../../bridge/fakeTransport";
import { setTransport } from "../../bridge/transport";
import type { RuntimeStatus } from "../../client/records";
import { SIGNING_KEY_TEXTS, SigningKeyDialog, type SigningKeyDialogProps } from "./SigningKeyDialog";

const ready: RuntimeStatus[] = [
  { id: "brisal", label: "Brisal", installed: true, authenticated: true, version: "1", canSign: true },
];

let fake: FakeTransport;
let restore: () => void;
beforeEach(() => {
  fake = new FakeTransport().answer("open_brisal_signing_setup", () => "https://example.invalid/keys");
  restore = setTransport(fake);
});
afterEach(() => restore());

function setup(overrides: Partial<SigningKeyDialogProps> = {}) {
  const props: SigningKeyDialogProps = {
    request: { id: 0, generate: false },
    refresh: vi.fn(async () => ready),
    record: vi.fn(),
    ...overrides,
  };
  const view = render(<SigningKeyDialog {...props} />);
  const ask = (id: number, generate: boolean) =>
    view.rerender(<SigningKeyDialog {...props} request={{ id, generate }} />);
  return { props, ask };
}

const field = () => screen.getByLabelText("Signing key");

describe("SigningKeyDialog", () => {
  it("stays closed until a newer request; generate false opens no page", async () => {
    const { ask } = setup();
    expect(screen.queryByRole("dialog")).toBeNull();
    ask(1, false);
    expect(screen.getByRole("dialog", { name: "Set up signing key" })).toBeInTheDocument();
    expect(field()).toHaveAttribute("type", "password");
    expect(field()).toHaveAttribute("placeholder", "brsk1.…");
    expect(fake.callsOf("open_brisal_signing_setup")).toHaveLength(0);
  });

  it("two requests in a row open it once with a fresh field", async () => {
    const { ask } = setup();
    ask(1, false);
    await userEvent.type(field(), "brsk1.abc");
    ask(2, false);
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(field()).toHaveValue("");
  });

  it("generate opens the page while busy; a failure shows its text; a stale outcome is ignored", async () => {
    const first = deferred<string>();
    fake.answer("open_brisal_signing_setup", () => first.promise);
    const { ask } = setup();
    ask(1, true);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    fake.answer("open_brisal_signing_setup", () => Promise.reject("no browser"));
    ask(2, true);
    await act(async () => first.resolve("https://example.invalid"));
    expect(await screen.findByRole("alert")).toHaveTextContent(SIGNING_KEY_TEXTS.openFailed);
    expect(screen.getByRole("button", { name: "Cancel" })).toBeEnabled();
  });

  it("saves the key as typed, verifies it and closes", async () => {
    fake.answer("save_brisal_signing_key", () => null);
    const { props, ask } = setup();
    ask(1, false);
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    await userEvent.type(field(), " brsk1.abc ");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(fake.callsOf("save_brisal_signing_key")).toEqual([{ key: " brsk1.abc " }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(props.record).toHaveBeenCalledWith("brisal", "Saved signing key", "Signing key is ready on this Mac");
  });

  it("a key that leaves signing unavailable keeps the dialog and the typed key", async () => {
    fake.answer("save_brisal_signing_key", () => null);
    const { ask } = setup({ refresh: vi.fn(async () => [{ ...ready[0]!, canSign: false }]) });
    ask(1, false);
    await userEvent.type(field(), "brsk1.bad{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent(SIGNING_KEY_TEXTS.saveFailed);
    expect(field()).toHaveValue("brsk1.bad");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
