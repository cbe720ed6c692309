import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../bridge/fakeTransport";
import type { NativeSessionSearchResult } from "../client/records";
import { CommandPalette, PALETTE_TEXTS, type CommandPaletteProps } from "./CommandPalette";

const result = (id: string, title: string): NativeSessionSearchResult => ({
  id,
  title,
  backend: "claude",
  updatedAt: 1,
  messageCount: 2,
  snippet: "about the budget",
  role: "user",
});

function renderPalette(overrides: Partial<CommandPaletteProps> = {}) {
  const log: string[] = [];
  const props: CommandPaletteProps = {
    open: true,
    close: vi.fn(() => log.push("close")),
    setView: vi.fn((view) => log.push(`view ${view}`)),
    createConversation: vi.fn((backend) => log.push(`new ${backend}`)),
    conversations: [{ id: "a", title: "Budget plan", backend: "codex", searchText: "" }],
    activity: [],
    nativeSessions: [],
    hiddenSessions: [],
    openConversation: vi.fn((id) => log.push(`open ${id}`)),
    openNativeSession: vi.fn((summary) => log.push(`native ${summary.id}`)),
    search: vi.fn(async () => []),
    ...overrides,
  };
  render(<CommandPalette {...props} />);
  const field = screen.getByRole("combobox", { name: PALETTE_TEXTS.search });
  const type = (text: string) => fireEvent.change(field, { target: { value: text } });
  const labels = () => screen.queryAllByTestId("palette-item").map((item) => item.querySelector("strong")!.textContent);
  return { props, log, field, type, labels };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("command palette", () => {
  it("searches the histories 180 ms after the last change of a query of two or more characters", async () => {
    const search = vi.fn(async (query: string) => [result("h", `Budget ${query}`)]);
    const { type, labels } = renderPalette({ search });
    type("b");
    act(() => vi.advanceTimersByTime(500));
    expect(search).not.toHaveBeenCalled();
    type("bu");
    act(() => vi.advanceTimersByTime(100));
    type(" bud ");
    expect(screen.getByRole("status")).toHaveTextContent(PALETTE_TEXTS.searching);
    act(() => vi.advanceTimersByTime(179));
    expect(search).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(search.mock.calls).toEqual([["bud"]]);
    expect(labels()).toEqual(["Budget plan", "Budget bud"]);
    expect(screen.queryByText(PALETTE_TEXTS.searching)).toBeNull();
  });

  it("drops an older search that settles after a newer query, and shows nothing for a failed one", async () => {
    const first = deferred<NativeSessionSearchResult[]>();
    const search = vi.fn((query: string) => (query === "bud" ? first.promise : Promise.reject(new Error("down"))));
    const { type, labels } = renderPalette({ search });
    type("bud");
    await act(async () => vi.advanceTimersByTime(180));
    type("budg");
    await act(async () => first.resolve([result("old", "Budget old")]));
    await act(async () => vi.advanceTimersByTime(180));
    expect(labels()).toEqual(["Budget plan"]);
    expect(screen.queryByText(PALETTE_TEXTS.searching)).toBeNull();
  });

  it("shows a search's results for its own query only", async () => {
    const later = deferred<NativeSessionSearchResult[]>();
    const search = vi.fn((query: string) =>
      query === "weekly rebalance" ? Promise.resolve([result("h", "Portfolio")]) : later.promise,
    );
    const { type, labels } = renderPalette({ search });
    type("weekly rebalance");
    await act(async () => vi.advanceTimersByTime(180));
    expect(labels()).toEqual(["Portfolio"]);
    type("weekly rebalancing");
    expect(labels()).toEqual([]);
  });

  it("moves the selection with the keys, runs the active item with Enter after closing", () => {
    const { field, type, log } = renderPalette();
    type("open");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(field).toHaveAttribute("aria-activedescendant", "command-option-2");
    fireEvent.keyDown(field, { key: "ArrowUp" });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(log).toEqual(["close", "view plugins"]);
  });

  it("resets the selection when the query changes and wraps with End and ArrowDown", () => {
    const { field, type } = renderPalette();
    fireEvent.keyDown(field, { key: "End" });
    expect(field).toHaveAttribute("aria-activedescendant", "command-option-8");
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(field).toHaveAttribute("aria-activedescendant", "command-option-0");
    fireEvent.keyDown(field, { key: "End" });
    type("settings");
    expect(field).toHaveAttribute("aria-activedescendant", "command-option-0");
  });

  it("says when nothing is left, and closes on Escape and on a press outside the panel", () => {
    const { type, props } = renderPalette();
    type("qqqq");
    act(() => vi.advanceTimersByTime(0));
    expect(screen.queryByText(PALETTE_TEXTS.empty)).toBeNull(); // still searching
    fireEvent.keyDown(document, { key: "Escape" });
    expect(props.close).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(screen.getByTestId("command-palette").parentElement!);
    expect(props.close).toHaveBeenCalledTimes(2);
    fireEvent.pointerDown(screen.getByTestId("command-palette"));
    expect(props.close).toHaveBeenCalledTimes(2);
  });

  it("shows No results once a query of one character matches nothing", () => {
    const { type } = renderPalette();
    type("j");
    expect(screen.getByRole("status")).toHaveTextContent(PALETTE_TEXTS.empty);
  });
});
