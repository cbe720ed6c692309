import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../bridge/fakeTransport";
import type { SigninEvent } from "../client/records";
import { LegalDisclosure } from "../kit/LegalDisclosure";
import { Modal } from "../kit/Modal";
import { CLOSE_AFTER_SUCCESS_MS, SIGN_IN_INCOMPLETE, SignInDialog } from "./SignInDialog";

function Harness({ buttons, returnTo }: { buttons: string[]; returnTo?: boolean }) {
  const [open, setOpen] = useState(false);
  const [target, setTarget] = useState<HTMLElement | null>(null);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <button ref={setTarget}>Elsewhere</button>
      <Modal open={open} close={() => setOpen(false)} labelledBy="t" returnFocus={returnTo ? target : null}>
        <h2 id="t">Dialog</h2>
        {buttons.map((name) => (
          <button key={name}>{name}</button>
        ))}
        <button disabled>Off</button>
      </Modal>
    </>
  );
}

describe("the modal focus rule", () => {
  it("cycles Tab among enabled controls and closes on Escape back to the opener", async () => {
    const user = userEvent.setup();
    render(<Harness buttons={["One", "Two"]} />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    await user.tab();
    expect(document.activeElement).toHaveTextContent("One");
    await user.tab();
    await user.tab();
    expect(document.activeElement).toHaveTextContent("One");
    await user.tab({ shift: true });
    expect(document.activeElement).toHaveTextContent("Two");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toHaveTextContent("Open");
  });

  it("keeps focus on a dialog without controls and returns it to the given element", async () => {
    const user = userEvent.setup();
    render(<Harness buttons={[]} returnTo />);
    await user.click(screen.getByRole("button", { name: "Open" }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    await user.keyboard("{Escape}");
    expect(document.activeElement).toHaveTextContent("Elsewhere");
  });

  it("closes the disclaimer on its backdrop and refocuses its button", async () => {
    const user = userEvent.setup();
    render(<LegalDisclosure surface="sidebar" />);
    expect(screen.getByText(/^The Brisal App is provided by an unregulated entity.*services\.$/)).toBeInTheDocument();
    const button = screen.getByRole("button", { name: "Read full disclaimer: About Brisal" });
    await user.click(button);
    fireEvent.mouseDown(document.querySelector(".modal-backdrop")!);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});

describe("SignInDialog", () => {
  afterEach(() => vi.useRealTimers());

  function openDialog() {
    const attempts: {
      emit: (event: Omit<SigninEvent, "backend">) => void;
      result: ReturnType<typeof deferred<void>>;
    }[] = [];
    const deps = {
      signIn: vi.fn((_backend: string, onEvent: (event: SigninEvent) => void) => {
        const result = deferred<void>();
        attempts.push({ emit: (event) => onEvent({ backend: "codex", ...event }), result });
        return result.promise;
      }),
      cancel: vi.fn(async () => {}),
    };
    const closeSignIn = vi.fn();
    const afterSignIn = vi.fn(async () => {});
    const view = render(
      <SignInDialog backend="codex" open closeSignIn={closeSignIn} afterSignIn={afterSignIn} deps={deps} />,
    );
    return { attempts, deps, closeSignIn, afterSignIn, view };
  }

  it("follows the current attempt and ignores the events of an earlier one", async () => {
    const { attempts } = openDialog();
    expect(screen.getByRole("heading")).toHaveTextContent("Sign in to ChatGPT");
    expect(screen.getByRole("status")).toHaveTextContent("Opening your browser");
    act(() => attempts[0]!.emit({ kind: "error" }));
    expect(screen.getByRole("status")).toHaveTextContent(SIGN_IN_INCOMPLETE);
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    act(() => attempts[0]!.emit({ kind: "error", message: "old" }));
    act(() => attempts[1]!.emit({ kind: "browser-open" }));
    expect(screen.getByRole("status")).toHaveTextContent("Waiting for approval in your browser");
    await act(async () => attempts[1]!.result.reject("Browser closed"));
    expect(screen.getByRole("status")).toHaveTextContent("Browser closed");
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
  });

  it("probes after success and closes 650 ms later; closing cancels the sign-in", async () => {
    vi.useFakeTimers();
    const { attempts, afterSignIn, closeSignIn, deps, view } = openDialog();
    await act(async () => attempts[0]!.result.resolve());
    expect(afterSignIn).toHaveBeenCalled();
    expect(screen.getByRole("status")).toHaveTextContent("Signed in");
    expect(screen.queryByRole("button")).toBeNull();
    act(() => vi.advanceTimersByTime(CLOSE_AFTER_SUCCESS_MS - 1));
    expect(closeSignIn).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(closeSignIn).toHaveBeenCalledTimes(1);
    view.rerender(
      <SignInDialog backend="codex" open={false} closeSignIn={closeSignIn} afterSignIn={afterSignIn} deps={deps} />,
    );
    expect(deps.cancel).toHaveBeenCalledWith("codex");
  });
});
