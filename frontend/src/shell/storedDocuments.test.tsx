// Every view draws over whatever the stored documents hold.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORED, STORED_DOCUMENT_CASES } from "../bridge/storedDocuments.cases";
import { testController } from "../controller/testApi";
import type { ViewId } from "../store/state";
import { ControllerRoot } from "./ControllerRoot";
import { ERROR_TITLE, ErrorBoundary } from "./ErrorBoundary";
import { LegalGate } from "./LegalGate";

const VIEWS: [ViewId, string][] = [
  ["activity", "activity-view"],
  ["settings", "settings-view"],
  ["chat", "chat-view"],
];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("views over stored documents", () => {
  const shellCases = STORED_DOCUMENT_CASES.filter(([, key]) => key !== "legal-consent");
  it.each(shellCases)("%s %s: every view draws", async (_, key, value) => {
    const documents: Record<string, unknown> = { ...STORED, [key]: value };
    const { controller } = testController({
      loadDocument: vi.fn(async (name: string) => documents[name] ?? null) as never,
    });
    render(
      <ErrorBoundary reload={() => {}}>
        <ControllerRoot make={() => controller} />
      </ErrorBoundary>,
    );
    expect(await screen.findByTestId("chat-view")).toBeInTheDocument();
    for (const [view, testId] of VIEWS) {
      act(() => controller.setView(view));
      expect(await screen.findByTestId(testId)).toBeInTheDocument();
    }
    act(() => controller.setPaletteOpen(true));
    expect(await screen.findByTestId("command-palette")).toBeInTheDocument();
    expect(screen.queryByText(ERROR_TITLE)).toBeNull();
  });

  const consentCases = STORED_DOCUMENT_CASES.filter(([, key]) => key === "legal-consent");
  it.each(consentCases)("consent %s: the gate opens or asks", async (_, __, value, valid) => {
    const deps = { load: async () => value, save: async () => {}, openUrl: async () => {}, now: () => new Date() };
    render(
      <ErrorBoundary reload={() => {}}>
        <LegalGate deps={deps}>
          <p>content</p>
        </LegalGate>
      </ErrorBoundary>,
    );
    if (valid) expect(await screen.findByText("content")).toBeInTheDocument();
    else expect(await screen.findByRole("heading", { name: "I acknowledge and agree that:" })).toBeInTheDocument();
    expect(screen.queryByText(ERROR_TITLE)).toBeNull();
  });
});
