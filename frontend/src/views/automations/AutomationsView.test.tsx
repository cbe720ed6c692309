import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../../bridge/fakeTransport";
import type { ActionResult, Automation } from "../../client/records";
import { automation } from "../../automations/testFixtures";
import { AUTOMATIONS_TEXTS, AutomationsView, type AutomationsViewProps } from "./AutomationsView";

function renderView(overrides: Partial<AutomationsViewProps> = {}) {
  const props: AutomationsViewProps = {
    automations: [automation({ nextRun: null })],
    loaded: true,
    loadError: "",
    refresh: vi.fn(async () => []),
    open: vi.fn(),
    start: vi.fn(),
    manage: vi.fn(async () => ({ label: "Future runs paused" })),
    ...overrides,
  };
  const view = render(<AutomationsView {...props} />);
  return { props, ...view };
}

const items = () =>
  screen.getAllByRole("menuitem").map((item) => [item.textContent, (item as HTMLButtonElement).disabled]);

describe("AutomationsView states", () => {
  it("loading, error, starters and filled", async () => {
    const { rerender, props } = renderView({ loaded: false });
    expect(screen.getByLabelText("Loading automations")).toBeInTheDocument();

    rerender(<AutomationsView {...props} loaded loadError="Automations couldn’t be loaded. Try again." />);
    expect(screen.getByText("Automations couldn’t be loaded. Try again.")).toBeInTheDocument();
    expect(screen.queryByTestId("automation-list")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(props.refresh).toHaveBeenCalled();

    rerender(<AutomationsView {...props} loaded automations={[]} />);
    expect(screen.getByRole("region", { name: "Automation ideas" })).toHaveTextContent("What should run for you?");
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual([
      "Market overview",
      "Portfolio update",
      "Daily buy",
    ]);
    await userEvent.click(screen.getByRole("button", { name: "Daily buy" }));
    expect(props.start).toHaveBeenCalledWith("Help me set up a daily buy.", "Daily buy");

    rerender(<AutomationsView {...props} loaded />);
    const open = screen.getByRole("button", { name: "Open Morning check" });
    expect(open).toHaveTextContent("every day at 9:00 AM local time");
    await userEvent.click(open);
    expect(props.open).toHaveBeenCalledWith("a1");
  });
});

describe("row menu", () => {
  it.each<[string, Partial<Automation>, Set<string>, [string, boolean][]]>([
    [
      "enabled and idle",
      {},
      new Set(),
      [
        ["Edit", false],
        ["Pause", false],
        ["Remove schedule", false],
      ],
    ],
    [
      "paused and idle",
      { enabled: false },
      new Set(),
      [
        ["Edit", false],
        ["Resume", false],
        ["Remove schedule", false],
      ],
    ],
    [
      "its conversation runs",
      {},
      new Set(["c1"]),
      [
        ["Edit", true],
        ["Pause", false],
        ["Remove schedule", true],
      ],
    ],
    [
      "disabled and running",
      { enabled: false, lastStatus: "running" },
      new Set(),
      [
        ["Edit", true],
        ["Resume", true],
        ["Remove schedule", true],
      ],
    ],
    [
      "one-time that ran",
      { cron: "@once:2026-01-01T10:00:00.000Z", lastRun: "2026-01-01T10:00:01Z" },
      new Set(),
      [
        ["Edit", false],
        ["Remove schedule", false],
      ],
    ],
  ])("%s", async (_name, overrides, runningChatIds, expected) => {
    renderView({ automations: [automation({ nextRun: null, ...overrides })], runningChatIds });
    const trigger = screen.getByRole("button", { name: "Actions for Morning check" });
    expect(trigger).toHaveAttribute("aria-haspopup", "menu");
    await userEvent.click(trigger);
    expect(trigger).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByRole("menu", { name: "Actions for Morning check" })).toBeInTheDocument();
    expect(items()).toEqual(expected);
  });

  it("opens upwards near the bottom of the window", async () => {
    renderView();
    const trigger = screen.getByRole("button", { name: "Actions for Morning check" });
    vi.spyOn(trigger, "getBoundingClientRect").mockReturnValue({ bottom: window.innerHeight - 100 } as DOMRect);
    await userEvent.click(trigger);
    expect(screen.getByRole("menu")).toHaveClass("upwards");
  });

  it("an operation shows its label, a refusal also as the error, a failure the fixed text", async () => {
    const answers: (ActionResult | Error)[] = [
      { label: "Future runs paused" },
      { label: "Wait for this chat to finish", error: true },
      new Error("x"),
    ];
    const manage = vi.fn(async () => {
      const answer = answers.shift()!;
      if (answer instanceof Error) throw answer;
      return answer;
    });
    renderView({ manage });
    const trigger = screen.getByRole("button", { name: "Actions for Morning check" });
    const choose = async (name: string) => {
      await userEvent.click(trigger);
      await userEvent.click(screen.getByRole("menuitem", { name }));
    };
    await choose("Pause");
    expect(manage).toHaveBeenCalledWith(expect.objectContaining({ id: "a1" }), "pause");
    expect(screen.getByRole("status")).toHaveTextContent("Future runs paused");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(trigger).toHaveFocus();
    await choose("Remove schedule");
    expect(screen.getByRole("alert")).toHaveTextContent("Wait for this chat to finish");
    await choose("Edit");
    expect(screen.getByRole("alert")).toHaveTextContent(AUTOMATIONS_TEXTS.updateFailed);
    expect(screen.getByRole("status")).toHaveTextContent("");
  });

  it("disables the triggers while an operation runs and ignores an answer after it has gone", async () => {
    const pending = deferred<ActionResult>();
    const { unmount } = renderView({ manage: () => pending.promise });
    const trigger = screen.getByRole("button", { name: "Actions for Morning check" });
    await userEvent.click(trigger);
    await userEvent.click(screen.getByRole("menuitem", { name: "Pause" }));
    expect(trigger).toBeDisabled();
    unmount();
    await act(async () => pending.resolve({ label: "Future runs paused" }));
  });

  it("closes the menu when its automation leaves the list", async () => {
    const { rerender, props } = renderView();
    await userEvent.click(screen.getByRole("button", { name: "Actions for Morning check" }));
    rerender(<AutomationsView {...props} automations={[automation({ id: "a2", name: "Other" })]} />);
    expect(screen.queryByRole("menu")).toBeNull();
    within(screen.getByTestId("automation-list")).getByText("Other");
  });
});
