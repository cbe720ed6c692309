import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../bridge/fakeTransport";
import { CopyButton } from "./CopyButton";
import { MessageAttachment } from "./MessageAttachment";

describe("CopyButton", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["copied", () => Promise.resolve(), "Copied"],
    ["failed", () => Promise.reject(new Error("denied")), "Copy failed"],
  ])("shows %s for 1600 ms", async (_name, writeText, label) => {
    render(<CopyButton text="**md**" writeText={writeText} />);
    const button = screen.getByRole("button");
    await act(async () => fireEvent.click(button));
    expect(button).toHaveTextContent(label);
    act(() => vi.advanceTimersByTime(1599));
    expect(button).toHaveTextContent(label);
    act(() => vi.advanceTimersByTime(1));
    expect(button).toHaveTextContent("Copy");
  });

  it("writes the Markdown source and clears its timer when it goes", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    const { unmount } = render(<CopyButton text="**md**" writeText={writeText} />);
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(writeText).toHaveBeenCalledWith("**md**");
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("MessageAttachment", () => {
  const image = (path: string) => ({ name: `${path}.png`, mediaType: "image/png", path, size: 1 });

  it("shows an image preview once read, and drops an answer for an earlier attachment", async () => {
    const answers: Record<string, ReturnType<typeof deferred<string>>> = { a: deferred(), b: deferred() };
    const read = vi.fn((path: string) => answers[path]!.promise);
    const { rerender } = render(<MessageAttachment attachment={image("a")} read={read} />);
    rerender(<MessageAttachment attachment={image("b")} read={read} />);
    await act(async () => answers.a!.resolve("data:image/png;base64,AA=="));
    expect(screen.queryByRole("img")).toBeNull();
    await act(async () => answers.b!.resolve("data:image/png;base64,Yg=="));
    expect(screen.getByRole("img", { name: "b.png" })).toHaveAttribute("src", "data:image/png;base64,Yg==");
  });

  it("reads nothing for a document and keeps the icon when a read fails", async () => {
    const read = vi.fn(() => Promise.reject(new Error("gone")));
    render(
      <MessageAttachment
        attachment={{ name: "a.pdf", mediaType: "application/pdf", path: "p", size: 1 }}
        read={read}
      />,
    );
    render(<MessageAttachment attachment={image("c")} read={read} />);
    await act(async () => {});
    expect(read).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByText("a.pdf")).toBeInTheDocument();
  });
});
