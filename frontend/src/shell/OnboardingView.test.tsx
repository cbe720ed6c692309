import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../bridge/fakeTransport";
import type { RuntimeStatus, SigninEvent } from "../client/records";
import { KEY_SAVE_FAILED, OnboardingView, type OnboardingDeps } from "./OnboardingView";
import { ProviderActions, SIGN_OUT_FAILED, SIGN_OUT_UNCONFIRMED } from "../kit/ProviderActions";
import { startWindowDrag } from "../kit/windowDrag";

const runtimes = (brisal: Partial<RuntimeStatus> | null, claude: Partial<RuntimeStatus> = {}): RuntimeStatus[] => [
  ...(brisal
    ? [
        {
          id: "brisal" as const,
          label: "Brisal",
          installed: true,
          authenticated: false,
          version: null,
          canSign: false,
          ...brisal,
        },
      ]
    : []),
  { id: "claude", label: "Claude", installed: true, authenticated: false, version: null, ...claude },
  { id: "codex", label: "ChatGPT", installed: false, authenticated: false, version: null },
];
const SIGNED = { authenticated: true, canSign: true };

function onboarding(list: RuntimeStatus[], deps: Partial<OnboardingDeps> = {}) {
  const props = {
    runtimes: list,
    refresh: vi.fn(async () => list),
    recordActivity: vi.fn(),
    openSignIn: vi.fn(),
    complete: vi.fn(),
    deps: {
      signIn: vi.fn(async () => list),
      saveKey: vi.fn(async () => list),
      openSigningSetup: vi.fn(async () => "https://x"),
      cancel: vi.fn(async () => {}),
      ...deps,
    },
  };
  const view = render(<OnboardingView {...props} />);
  return {
    props,
    view,
    rerender: (next: RuntimeStatus[]) => view.rerender(<OnboardingView {...props} runtimes={next} />),
  };
}

const heading = () => screen.getByRole("heading", { level: 1 });

describe("OnboardingView", () => {
  it.each([
    ["no product entry yet", runtimes(null), "Sign in to Brisal", 1],
    ["a product runtime that is not installed", runtimes({ installed: false }), "Installation incomplete", 1],
    ["a signed-in account without a key", runtimes({ authenticated: true }), "Paste your signing key", 2],
    ["a ready account without an agent", runtimes(SIGNED), "Sign in to an AI provider", 3],
    ["a ready account and agent", runtimes(SIGNED, { authenticated: true }), "You’re ready", 3],
  ])("starts with %s at the right step", (_name, list, title, step) => {
    onboarding(list);
    expect(heading()).toHaveTextContent(title);
    expect(screen.getByRole("img", { name: `Setup step ${step} of 3` })).toBeInTheDocument();
  });

  it("opens the application only when an agent and signing are ready", () => {
    onboarding(runtimes(SIGNED));
    expect(screen.getByRole("button", { name: "Open Brisal Desktop" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Check again" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Sign in to Claude" })).toBeEnabled();
    expect(screen.getByText("Unavailable")).toBeInTheDocument();
  });

  it("moves back when the account signs out or stops signing elsewhere", () => {
    const { rerender } = onboarding(runtimes(SIGNED, { authenticated: true }));
    rerender(runtimes({ authenticated: true, canSign: false }, { authenticated: true }));
    expect(heading()).toHaveTextContent("Paste your signing key");
    rerender(runtimes({ authenticated: false }));
    expect(heading()).toHaveTextContent("Sign in to Brisal");
  });

  it("signs the account in, ignoring a cancelled attempt, then saves the key", async () => {
    const user = userEvent.setup();
    const first = deferred<RuntimeStatus[]>();
    let emit: (event: SigninEvent) => void = () => {};
    const signIn = vi
      .fn()
      .mockImplementationOnce((_refresh, onEvent) => ((emit = onEvent), first.promise))
      .mockImplementationOnce(async () => runtimes({ authenticated: true }));
    const saveKey = vi.fn().mockRejectedValueOnce("bad").mockResolvedValueOnce(runtimes(SIGNED));
    const { props } = onboarding(runtimes(null), { signIn, saveKey });

    await user.click(screen.getByRole("button", { name: "Sign in" }));
    act(() => emit({ backend: "brisal", kind: "browser-open" }));
    expect(screen.getByRole("button", { name: "Waiting for browser approval" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(props.deps.cancel).toHaveBeenCalledWith("brisal");
    await act(async () => first.resolve(runtimes({ authenticated: true })));
    expect(heading()).toHaveTextContent("Sign in to Brisal");

    await user.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByRole("heading", { name: "Paste your signing key" })).toBeInTheDocument();
    expect(props.recordActivity).toHaveBeenCalledWith(
      "brisal",
      "Connected Brisal account",
      "Account and passkey confirmed",
    );

    const field = screen.getByLabelText("Signing key");
    expect(field).toHaveAttribute("type", "password");
    expect(field).toHaveAttribute("placeholder", "brsk1.…");
    expect(screen.getByRole("button", { name: "Save signing key" })).toBeDisabled();
    await user.type(field, "brsk1.secret");
    await user.click(screen.getByRole("button", { name: "Save signing key" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(KEY_SAVE_FAILED);
    expect(field).toHaveValue("brsk1.secret");
    await user.click(screen.getByRole("button", { name: "Save signing key" }));
    expect(await screen.findByRole("heading", { name: "Sign in to an AI provider" })).toBeInTheDocument();
    expect(props.recordActivity).toHaveBeenLastCalledWith(
      "brisal",
      "Saved signing key",
      "Signing key is ready on this Mac",
    );
  }, 15_000);
});

describe("ProviderActions sign-out", () => {
  it.each([
    ["confirmed", async () => {}, false, ""],
    ["not confirmed", async () => {}, true, SIGN_OUT_UNCONFIRMED],
    ["refused with a text", async () => Promise.reject("locked"), false, "locked"],
    ["refused without a text", async () => Promise.reject(42), false, SIGN_OUT_FAILED],
  ])("shows the outcome when %s", async (_name, signOut, stillSignedIn, error) => {
    const setError = vi.fn();
    const setBusy = vi.fn();
    const refresh = vi.fn(async () => runtimes(SIGNED, { authenticated: stillSignedIn }));
    render(
      <ProviderActions
        backend="claude"
        authenticated
        disabled={false}
        openSignIn={vi.fn()}
        refresh={refresh}
        setError={setError}
        setBusy={setBusy}
        signOut={signOut}
      />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Sign out of Claude" }));
    await vi.waitFor(() => expect(setBusy).toHaveBeenLastCalledWith(false));
    expect(setError).toHaveBeenLastCalledWith(error);
  });
});

describe("startWindowDrag", () => {
  it.each([
    ["the header's empty area", "<header><span id='t'>Title</span></header>", 0, true],
    ["a button in the header", "<header><button><span id='t'>x</span></button></header>", 0, false],
    ["an element marked not to drag", "<header><div data-no-window-drag><i id='t'></i></div></header>", 0, false],
    ["a secondary button press", "<header><span id='t'>Title</span></header>", 2, false],
  ])("on %s moves the window: %s", (_name, html, button, drags) => {
    document.body.innerHTML = html;
    const drag = vi.fn(async () => {});
    const event = new MouseEvent("mousedown", { button, cancelable: true });
    Object.defineProperty(event, "target", { value: document.getElementById("t") });
    startWindowDrag(event, drag, () => true);
    expect(drag).toHaveBeenCalledTimes(drags ? 1 : 0);
    expect(event.defaultPrevented).toBe(drags);
  });
});
