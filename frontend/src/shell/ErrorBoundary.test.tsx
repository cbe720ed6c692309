import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { expect, it, vi } from "vitest";
import { ERROR_TEXT, ErrorBoundary, RENDER_FAILURE_LOG } from "./ErrorBoundary";

function Broken(): never {
  throw new Error("view failed");
}

it("replaces a failed view with the recovery card and reloads on request", async () => {
  const log = vi.spyOn(console, "error").mockImplementation(() => {});
  const reload = vi.fn();
  render(
    <ErrorBoundary reload={reload}>
      <Broken />
    </ErrorBoundary>,
  );
  expect(screen.getByRole("alert")).toHaveTextContent("Something went wrong");
  expect(screen.getByText(ERROR_TEXT)).toBeInTheDocument();
  expect(log).toHaveBeenCalledWith(RENDER_FAILURE_LOG);
  await userEvent.click(screen.getByRole("button", { name: "Reload Brisal Desktop" }));
  expect(reload).toHaveBeenCalled();
});
