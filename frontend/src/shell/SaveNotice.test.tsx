// The notice of documents that cannot be saved: shown while saves fail, gone after one succeeds, and the warning
// of nearly full conversations.
import { act, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { documentSaver } from "../bridge/documentSaver";
import { CONVERSATIONS_LIMIT, conversationsBytes } from "../bridge/documents";
import { newConversation } from "../client/agents";
import type { Conversation } from "../client/records";
import { testController } from "../controller/testApi";
import { ControllerRoot } from "./ControllerRoot";
import {
  SAVE_NOTICE_TEXTS,
  saveNotice,
  troubleAfterSave,
  type SaveTroubles,
  type UnreadableDocuments,
} from "../bridge/saveNotice";

const FULL = "persisted conversations state exceeds its size limit";

/** A list whose stored document is `share` of the conversations' limit, to a few bytes. */
function listOfShare(share: number): Conversation[] {
  const conversation = { ...newConversation("claude"), id: "big" };
  const message = { id: "m", role: "assistant" as const, status: "complete" as const, text: "" };
  const overhead = conversationsBytes([{ ...conversation, messages: [message] }]);
  const text = "é".repeat(Math.ceil((share * CONVERSATIONS_LIMIT - overhead) / 2));
  return [{ ...conversation, messages: [{ ...message, text }] }];
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("saveNotice", () => {
  it.each<[string, SaveTroubles, ReturnType<typeof saveNotice>]>([
    ["nothing wrong", { conversations: undefined }, undefined],
    [
      "the conversations full",
      { conversations: { kind: "failed", error: FULL } },
      { role: "alert", title: SAVE_NOTICE_TEXTS.fullTitle, text: SAVE_NOTICE_TEXTS.full },
    ],
    [
      "another failure",
      { "chat-drafts": { kind: "failed", error: "write persisted chat-drafts state: No space left on device" } },
      {
        role: "alert",
        title: "Drafts couldn’t be saved",
        text: SAVE_NOTICE_TEXTS.failed("write persisted chat-drafts state: No space left on device"),
      },
    ],
    [
      "a failure before the warning",
      { conversations: { kind: "nearly-full", percent: 95 }, activity: { kind: "failed", error: "disk" } },
      { role: "alert", title: "Activity couldn’t be saved", text: SAVE_NOTICE_TEXTS.failed("disk") },
    ],
    [
      "the warning",
      { conversations: { kind: "nearly-full", percent: 95 } },
      { role: "status", title: "Conversation storage is 95% full", text: SAVE_NOTICE_TEXTS.nearlyFull },
    ],
  ])("%s", (_name, troubles, notice) => {
    expect(saveNotice(troubles)).toEqual(notice);
  });

  it.each<[string, SaveTroubles, UnreadableDocuments, ReturnType<typeof saveNotice>]>([
    [
      "a document kept aside, the conversations first",
      {},
      { activity: { keptAs: "/s/a.json" }, conversations: { keptAs: "/s/c.json" } },
      { role: "alert", title: "Conversations couldn’t be read", text: SAVE_NOTICE_TEXTS.keptAside("/s/c.json") },
    ],
    [
      "a document left in place",
      { conversations: { kind: "nearly-full", percent: 95 } },
      { "chat-drafts": { error: "disk" } },
      { role: "alert", title: "Drafts couldn’t be read", text: SAVE_NOTICE_TEXTS.notReplaced("disk") },
    ],
    [
      "a failed save first",
      { activity: { kind: "failed", error: "full" } },
      { conversations: { keptAs: "/s/c.json" } },
      { role: "alert", title: "Activity couldn’t be saved", text: SAVE_NOTICE_TEXTS.failed("full") },
    ],
  ])("unreadable: %s", (_name, troubles, unreadable, notice) => {
    expect(saveNotice(troubles, unreadable)).toEqual(notice);
  });

  it("says where old conversations are removed", () => {
    for (const text of [SAVE_NOTICE_TEXTS.full, SAVE_NOTICE_TEXTS.nearlyFull])
      expect(text).toContain("In the sidebar, open a conversation’s menu (…) and choose Remove.");
  });

  it("warns past 90 % of the conversations' limit, counted in bytes as stored", () => {
    expect(troubleAfterSave("conversations", { value: listOfShare(0.899) })).toBeUndefined();
    expect(troubleAfterSave("conversations", { value: listOfShare(0.905) })).toEqual({
      kind: "nearly-full",
      percent: 90,
    });
    expect(troubleAfterSave("conversations", { value: listOfShare(1) })).toEqual({ kind: "nearly-full", percent: 99 });
    expect(troubleAfterSave("activity", { value: [] })).toBeUndefined();
    expect(troubleAfterSave("conversations", { value: [], error: FULL })).toEqual({ kind: "failed", error: FULL });
  });
});

describe("the save notice in the window", () => {
  it("shows while the conversations cannot be saved, clears after a save succeeds, and warns when nearly full", async () => {
    const saves: string[] = [];
    const { controller, api } = testController(
      {
        saveDocument: vi.fn(async (key: string) => {
          if (key !== "conversations") return;
          saves.push(key);
          if (saves.length <= 2) throw FULL;
        }) as never,
      },
      { createSaver: (key, report) => documentSaver(key, api.saveDocument, report) },
    );
    render(<ControllerRoot make={() => controller} />);
    await screen.findByTestId("chat-view");

    // The write-back after the load fails, and so does the next change's save: the notice stays.
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(`${SAVE_NOTICE_TEXTS.fullTitle}. ${SAVE_NOTICE_TEXTS.full}`);
    const add = (conversation: Conversation) =>
      act(() => controller.store.setState((s) => ({ conversations: [conversation, ...s.conversations] })));
    add(newConversation("claude"));
    await waitFor(() => expect(saves).toHaveLength(2), { timeout: 2000 });
    expect(screen.getByRole("alert")).toBe(alert);

    // A change whose save succeeds clears it.
    add(newConversation("claude"));
    await waitFor(() => expect(screen.queryByTestId("save-notice")).toBeNull(), { timeout: 2000 });

    // Past 90 %, the warning.
    add(listOfShare(0.95)[0]!);
    const status = await screen.findByRole("status", {}, { timeout: 2000 });
    expect(status).toHaveTextContent(`${SAVE_NOTICE_TEXTS.nearlyFullTitle(95)}. ${SAVE_NOTICE_TEXTS.nearlyFull}`);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
