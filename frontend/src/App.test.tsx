import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { FakeTransport } from "./bridge/fakeTransport";
import { setTransport } from "./bridge/transport";

const READY = [
  { id: "brisal", label: "Brisal", installed: true, authenticated: true, version: "1", canSign: true },
  { id: "claude", label: "Claude", installed: true, authenticated: true, version: "1" },
  { id: "codex", label: "ChatGPT", installed: false, authenticated: false, version: null },
];

describe("App", () => {
  let fake: FakeTransport;
  let restore: () => void;
  beforeEach(() => {
    fake = new FakeTransport()
      .answer("load_local_state", () => null)
      .answer("save_local_state", () => null)
      .answer("probe_runtimes", () => READY)
      .answer("list_native_sessions", () => [])
      .answer("list_automations", () => [])
      .answer("cancel_agent_signin", () => null);
    restore = setTransport(fake);
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => restore());

  it("leads from the acknowledgements to the shell", async () => {
    const user = userEvent.setup();
    render(<App />);
    await screen.findByRole("heading", { name: "I acknowledge and agree that:" });
    for (const id of ["interface", "ai-tools", "risks", "terms"])
      await user.click(document.getElementById(`legal-${id}`)!);
    await user.click(screen.getByRole("button", { name: "Continue" }));
    // The shell's chunk is imported on first use; the test run compiles it then.
    expect(await screen.findByTestId("app-shell")).toBeInTheDocument();
    expect(screen.getByTestId("chat-view")).toBeInTheDocument();
    const saved = fake.callsOf("save_local_state").find((args) => args.key === "legal-consent");
    expect(saved?.value).toMatchObject({ version: "2026-09-14" });
  });

  it("shows the onboarding when no agent is signed in", async () => {
    fake
      .answer("load_local_state", ({ key }) =>
        key === "legal-consent"
          ? {
              version: "2026-09-14",
              acceptedAt: "2026-09-15T10:00:00.000Z",
              acknowledgements: { interface: true, "ai-tools": true, risks: true, terms: true },
            }
          : null,
      )
      .answer("probe_runtimes", () => READY.map((entry) => ({ ...entry, authenticated: entry.id === "brisal" })));
    render(<App />);
    expect(await screen.findByRole("heading", { name: "Sign in to an AI provider" })).toBeInTheDocument();
  });
});
