import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { RemoveConversationDialog, REMOVE_TEXTS, type RemoveConversationDialogProps } from "./RemoveConversationDialog";
import { RenameDialog, RENAME_TEXTS } from "./RenameDialog";

describe("rename dialog", () => {
  function renderRename(value: string) {
    const props = {
      open: true,
      value,
      onChange: vi.fn(),
      cancelRename: vi.fn(),
      saveRename: vi.fn(),
      returnFocus: null,
    };
    render(<RenameDialog {...props} />);
    return props;
  }

  it("focuses and selects the name, limits it to 80, and saves a non-blank value", () => {
    const props = renderRename("Trip plans");
    const field = screen.getByRole("textbox", { name: RENAME_TEXTS.field }) as HTMLInputElement;
    expect(field).toHaveFocus();
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 10]);
    expect(field).toHaveAttribute("maxLength", "80");
    fireEvent.change(field, { target: { value: "New" } });
    expect(props.onChange).toHaveBeenCalledWith("New");
    fireEvent.click(screen.getByRole("button", { name: RENAME_TEXTS.save }));
    expect(props.saveRename).toHaveBeenCalledTimes(1);
  });

  it("cannot save blanks; Cancel, Escape and the backdrop cancel", () => {
    const props = renderRename("   ");
    const save = screen.getByRole("button", { name: RENAME_TEXTS.save });
    expect(save).toBeDisabled();
    fireEvent.submit(save.closest("form")!);
    expect(props.saveRename).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: RENAME_TEXTS.cancel }));
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.mouseDown(screen.getByTestId("rename-dialog").parentElement!);
    expect(props.cancelRename).toHaveBeenCalledTimes(3);
  });
});

describe("remove dialog", () => {
  const base: RemoveConversationDialogProps = {
    open: true,
    title: "Trip",
    blocked: false,
    scheduled: false,
    error: "",
    closeRemoveConversation: vi.fn(),
    confirmRemoveConversation: vi.fn(),
    returnFocus: null,
  };

  it.each<[string, Partial<RemoveConversationDialogProps>, string, string, string[]]>([
    [
      "a plain conversation",
      {},
      REMOVE_TEXTS.title,
      "“Trip” will be removed from Brisal Desktop. Your AI provider will keep its original history.",
      ["Cancel", "Remove"],
    ],
    [
      "a scheduled one",
      { scheduled: true },
      REMOVE_TEXTS.title,
      "“Trip” will be removed from Brisal Desktop. Its schedule will also be removed. Your AI provider will keep its original history.",
      ["Cancel", "Remove"],
    ],
    [
      "a gone one",
      { title: "" },
      REMOVE_TEXTS.title,
      "“Conversation” will be removed from Brisal Desktop. Your AI provider will keep its original history.",
      ["Cancel", "Remove"],
    ],
    ["a blocked one", { blocked: true }, REMOVE_TEXTS.blockedTitle, REMOVE_TEXTS.blockedText, ["Close"]],
  ])("%s", (_, extra, title, text, buttons) => {
    render(<RemoveConversationDialog {...base} {...extra} />);
    const dialog = screen.getByRole("dialog", { name: title });
    expect(dialog).toHaveFocus();
    expect(dialog.querySelector(".dialog-text")).toHaveTextContent(text);
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(buttons);
  });

  it("shows the controller's error and wires its buttons", () => {
    const props = {
      ...base,
      closeRemoveConversation: vi.fn(),
      confirmRemoveConversation: vi.fn(),
      error: "This chat couldn’t be removed. Try again.",
    };
    render(<RemoveConversationDialog {...props} />);
    expect(screen.getByRole("alert")).toHaveTextContent(props.error);
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(props.confirmRemoveConversation).toHaveBeenCalledTimes(1);
    expect(props.closeRemoveConversation).toHaveBeenCalledTimes(1);
  });
});
