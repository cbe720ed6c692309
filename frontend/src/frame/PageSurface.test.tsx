import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FakeTransport } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import { PageSurface } from "./PageSurface";

afterEach(() => {
  delete (window as { __IPC__?: unknown }).__IPC__;
});

describe("page surface", () => {
  it("draws title, subtitle, action and footer; a press on the header's empty area moves the window", () => {
    const transport = new FakeTransport().answer("plugin:window|start_dragging", () => null);
    const restore = setTransport(transport);
    (window as { __IPC__?: unknown }).__IPC__ = {};
    render(
      <PageSurface
        title="Skills"
        subtitle="Installed instructions"
        action={<button type="button">New skill</button>}
        footer={<span>3 skills</span>}
      >
        <p>content</p>
      </PageSurface>,
    );
    expect(screen.getByRole("heading", { level: 1, name: "Skills" })).toBeInTheDocument();
    expect(screen.getByText("Installed instructions")).toBeInTheDocument();
    expect(screen.getByText("3 skills").closest("footer")).toBeInTheDocument();
    fireEvent.pointerDown(screen.getByRole("button", { name: "New skill" }), { button: 0 });
    expect(transport.callsOf("plugin:window|start_dragging")).toHaveLength(0);
    fireEvent.pointerDown(screen.getByRole("heading", { level: 1 }), { button: 0 });
    fireEvent.pointerDown(screen.getByRole("heading", { level: 1 }), { button: 2 });
    expect(transport.callsOf("plugin:window|start_dragging")).toHaveLength(1);
    restore();
  });

  it("has no footer row without a footer", () => {
    render(<PageSurface title="Activity">x</PageSurface>);
    expect(screen.getByTestId("page-surface")).not.toHaveClass("has-footer");
    expect(screen.getByTestId("page-surface").querySelector("footer")).toBeNull();
  });
});
