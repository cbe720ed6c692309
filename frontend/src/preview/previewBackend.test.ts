import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "../bridge/commands";
import { setTransport } from "../bridge/transport";
import { initialDocument, loadDocument, saveDocument } from "../bridge/documents";
import type { AgentEvent, SigninEvent } from "../client/records";
import { PREVIEW_SIGNIN_ERROR, PREVIEW_TURN_ERROR, previewBackend, previewOptions } from "./previewBackend";

let restore: () => void;
const usePreview = (search = "") => {
  restore = setTransport(previewBackend(search));
};

beforeEach(() => {
  window.localStorage.clear();
  vi.useFakeTimers({ now: Date.UTC(2025, 0, 15, 12) });
});
afterEach(() => {
  restore?.();
  vi.useRealTimers();
});

const turn = (prompt: string) => ({
  turnId: "t1",
  conversationId: "c1",
  automationId: null,
  backend: "claude" as const,
  prompt,
  sessionId: null,
  model: "sonnet",
  effort: "medium" as const,
  attachments: [],
});

describe("preview backend", () => {
  it("keeps documents in local storage and reads what it cannot parse as absent", async () => {
    usePreview();
    await saveDocument("chat-drafts", { c1: "hello" });
    expect(window.localStorage.getItem("brisal-desktop-chat-drafts")).toBe('{"c1":"hello"}');
    await expect(loadDocument("chat-drafts", {})).resolves.toEqual({ c1: "hello" });
    expect(initialDocument("chat-drafts", {})).toEqual({ c1: "hello" });
    window.localStorage.setItem("brisal-desktop-activity", "{broken");
    await expect(loadDocument("activity", [])).resolves.toEqual([]);
    expect(initialDocument("activity", [])).toEqual([]);
    window.localStorage.setItem("brisal-desktop-legal-consent", "null");
    await expect(loadDocument("legal-consent", "none")).resolves.toBe("none");
  });

  it("rejects a document write that storage refuses", async () => {
    usePreview();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await expect(saveDocument("activity", [])).rejects.toThrow("full");
  });

  it("streams a scripted turn whose tool step is replaced, with action links on request", async () => {
    usePreview();
    const events: AgentEvent[] = [];
    const run = api.startAgentTurn(turn("Help me with settings and a daily schedule"), (event) => events.push(event));
    await vi.runAllTimersAsync();
    await run;
    expect(events.map((event) => event.kind).filter((kind, i, all) => kind !== all[i - 1])).toEqual([
      "session",
      "thinking",
      "tool",
      "text",
      "end",
    ]);
    const tools = events.filter((event) => event.kind === "tool");
    expect(tools).toHaveLength(2);
    expect(tools[0]!.partId).toBe(tools[1]!.partId);
    const answer = events.map((event) => (event.kind === "text" ? event.text : "")).join("");
    expect(answer).toContain("brisal-desktop://settings/zoom/in");
    expect(answer).toContain("schedule=daily-9am");
  });

  it("ends every turn with the preview error when asked to", async () => {
    usePreview("?turnError=1");
    const events: AgentEvent[] = [];
    const run = api.startAgentTurn(turn("hi"), (event) => events.push(event));
    const outcome = expect(run).rejects.toBe(PREVIEW_TURN_ERROR);
    await vi.runAllTimersAsync();
    await outcome;
    expect(events.slice(-2)).toEqual([
      { turnId: "t1", kind: "error", text: PREVIEW_TURN_ERROR },
      { turnId: "t1", kind: "end" },
    ]);
  });

  it("signs in with progress events, or fails for the chosen backend", async () => {
    usePreview("?signedOut=codex&signinError=claude");
    expect((await api.probeRuntimes()).map((entry) => [entry.id, entry.authenticated])).toEqual([
      ["brisal", true],
      ["claude", true],
      ["codex", false],
    ]);
    const events: SigninEvent[] = [];
    const codex = api.signInAgent("codex", (event) => events.push(event));
    await vi.runAllTimersAsync();
    await codex;
    expect(events.map((event) => event.kind)).toEqual(["starting", "browser-open", "done"]);
    expect((await api.probeRuntimes())[2]!.authenticated).toBe(true);

    const claude = api.signInAgent("claude", () => {});
    const outcome = expect(claude).rejects.toBe(PREVIEW_SIGNIN_ERROR);
    await vi.runAllTimersAsync();
    await outcome;
  });

  it.each([
    ["?missingRuntime=claude", async () => (await api.probeRuntimes())[1], { installed: false, version: null }],
    [
      "?credentialError=1",
      () => api.listBrisalCredentials().catch((error: unknown) => error),
      "Brisal data is unavailable",
    ],
    ["?credentialDemo=1", async () => (await api.listBrisalCredentials()).credentials.length, 2],
    ["", async () => (await api.listBrisalCredentials()).credentials.length, 0],
    [
      "?pluginOff=price-feeds",
      async () => (await api.listBrisalPlugins(null)).plugins.map((p) => p.enabled),
      [true, true, false],
    ],
    [
      "?settingsError=1",
      () =>
        api.getLaunchAtLogin().then(
          () => "read",
          () => "failed",
        ),
      "failed",
    ],
    [
      "?brisalLogoutError=1",
      () =>
        api.logoutBrisal().then(
          () => "out",
          () => "failed",
        ),
      "failed",
    ],
  ])("%s", async (search, read, expected) => {
    usePreview(search);
    const value = await read();
    if (typeof expected === "object") expect(value).toMatchObject(expected);
    else expect(value).toEqual(expected);
  });

  it("caps delays at five seconds", () => {
    expect(previewOptions("?bootDelay=90000&automationDelay=-5")).toMatchObject({
      bootDelay: 5000,
      automationDelay: 0,
    });
    expect(previewOptions("?bootDelay=abc").bootDelay).toBe(0);
  });

  it("refuses commands it does not know, also names on the object prototype", async () => {
    usePreview();
    await expect(api.loadLocalState("x").then(() => "ok")).resolves.toBe("ok");
    const preview = previewBackend("");
    await expect(preview.invoke("toString")).rejects.toBe("Command toString is not available in the preview.");
    await expect(preview.invoke("plugin:resources|close", { rid: 1 })).rejects.toBeTypeOf("string");
  });
});
