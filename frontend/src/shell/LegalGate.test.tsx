import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../bridge/fakeTransport";
import {
  CONSENT_LOAD_FAILED,
  CONSENT_SAVE_FAILED,
  DOCUMENT_OPEN_FAILED,
  LegalGate,
  type LegalGateDeps,
} from "./LegalGate";

const CHECKBOX_IDS = ["legal-interface", "legal-ai-tools", "legal-risks", "legal-terms"];

function gate(overrides: Partial<LegalGateDeps> = {}) {
  const deps: LegalGateDeps = {
    load: vi.fn(async () => null),
    save: vi.fn(async () => {}),
    openUrl: vi.fn(async () => {}),
    now: () => new Date(Date.UTC(2026, 8, 15, 10)),
    ...overrides,
  };
  render(
    <LegalGate deps={deps}>
      <p>inside</p>
    </LegalGate>,
  );
  return deps;
}

const checkboxes = () => CHECKBOX_IDS.map((id) => document.getElementById(id) as HTMLInputElement);
const continueButton = () => screen.getByRole("button", { name: "Continue" });

describe("LegalGate", () => {
  it("opens at once for a valid stored consent", async () => {
    gate({
      load: async () => ({
        version: "2026-09-14",
        acceptedAt: "2026-09-15T10:00:00.000Z",
        acknowledgements: { interface: true, "ai-tools": true, risks: true, terms: true },
      }),
    });
    expect(await screen.findByText("inside")).toBeInTheDocument();
  });

  it("enables Continue only while every box is checked, and saves once", async () => {
    const user = userEvent.setup();
    const saving = deferred<void>();
    const deps = gate({ save: vi.fn(() => saving.promise) });
    await screen.findByRole("heading", { name: "I acknowledge and agree that:" });
    expect(document.activeElement).toHaveTextContent("I acknowledge and agree that:");
    for (const box of checkboxes()) await user.click(box);
    expect(continueButton()).toBeEnabled();
    await user.click(checkboxes()[2]!);
    expect(continueButton()).toBeDisabled();
    await user.click(checkboxes()[2]!);

    await user.click(continueButton());
    expect(screen.getByRole("button", { name: "Saving" })).toBeDisabled();
    expect(checkboxes()[0]).toBeDisabled();
    const form = document.querySelector("form")!;
    form.requestSubmit();
    expect(deps.save).toHaveBeenCalledTimes(1);
    expect(deps.save).toHaveBeenCalledWith({
      version: "2026-09-14",
      acceptedAt: "2026-09-15T10:00:00.000Z",
      acknowledgements: { interface: true, "ai-tools": true, risks: true, terms: true },
    });
    saving.resolve();
    expect(await screen.findByText("inside")).toBeInTheDocument();
  });

  it("keeps the form and the boxes when the save fails", async () => {
    const user = userEvent.setup();
    gate({ save: async () => Promise.reject("disk full") });
    await screen.findByRole("heading", { name: "I acknowledge and agree that:" });
    for (const box of checkboxes()) await user.click(box);
    await user.click(continueButton());
    expect(await screen.findByRole("alert")).toHaveTextContent(CONSENT_SAVE_FAILED);
    expect(checkboxes().every((box) => box.checked)).toBe(true);
  });

  it("asks again when the stored consent cannot be loaded or is invalid", async () => {
    gate({ load: async () => Promise.reject("unreadable") });
    expect(await screen.findByRole("alert")).toHaveTextContent(CONSENT_LOAD_FAILED);
    expect(checkboxes().some((box) => box.checked)).toBe(false);
  });

  it("opens a linked document outside the window without toggling its box", async () => {
    const user = userEvent.setup();
    const deps = gate({ openUrl: vi.fn(async () => Promise.reject("refused")) });
    await user.click(await screen.findByRole("link", { name: "Privacy Notice" }));
    expect(deps.openUrl).toHaveBeenCalledWith("https://dravane.com/legal/privacy-notice");
    expect(checkboxes()[3]!.checked).toBe(false);
    expect(await screen.findByRole("alert")).toHaveTextContent(DOCUMENT_OPEN_FAILED);
  });
});
