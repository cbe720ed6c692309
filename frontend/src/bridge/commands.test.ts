import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as api from "./commands";
import * as framework from "./framework";
import { FakeTransport, deferred } from "./fakeTransport";
import { setTransport } from "./transport";
import type { AgentEvent, SigninEvent, StagedAttachment, StartAgentTurnInput } from "../client/records";

let fake: FakeTransport;
let restore: () => void;

beforeEach(() => {
  fake = new FakeTransport();
  restore = setTransport(fake);
});
afterEach(() => restore());

const staged: StagedAttachment = { name: "a.png", mediaType: "image/png", path: "/w/.attachments/b/a.png", size: 3 };

describe("command operations", () => {
  // [operation, command, arguments sent, backend answer, result]
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>, unknown, unknown][] = [
    ["probeRuntimes", () => api.probeRuntimes(), "probe_runtimes", {}, [], []],
    ["getLaunchAtLogin", () => api.getLaunchAtLogin(), "get_launch_at_login", {}, true, true],
    ["setLaunchAtLogin", () => api.setLaunchAtLogin(false), "set_launch_at_login", { enabled: false }, null, null],
    ["stopAgentTurn", () => api.stopAgentTurn("t1"), "stop_agent_turn", { turnId: "t1" }, null, null],
    ["signOutAgent", () => api.signOutAgent("codex"), "signout_agent", { backend: "codex" }, null, null],
    [
      "cancelAgentSignIn",
      () => api.cancelAgentSignIn("brisal"),
      "cancel_agent_signin",
      { backend: "brisal" },
      null,
      null,
    ],
    [
      "openExternalUrl",
      () => api.openExternalUrl("https://x.test/"),
      "open_external_url",
      { url: "https://x.test/" },
      null,
      null,
    ],
    ["logoutBrisal", () => api.logoutBrisal(), "logout_brisal", {}, null, null],
    [
      "listBrisalPlugins first page",
      () => api.listBrisalPlugins(null),
      "list_brisal_plugins",
      { cursor: null },
      { plugins: [], has_more: false },
      { plugins: [], has_more: false },
    ],
    [
      "listBrisalPlugins next page",
      () => api.listBrisalPlugins("c2"),
      "list_brisal_plugins",
      { cursor: "c2" },
      { plugins: [], has_more: false },
      { plugins: [], has_more: false },
    ],
    ["listBrisalCommands", () => api.listBrisalCommands(), "list_brisal_commands", {}, ["swap"], ["swap"]],
    [
      "saveBrisalSigningKey",
      () => api.saveBrisalSigningKey(" brsk1.x "),
      "save_brisal_signing_key",
      { key: " brsk1.x " },
      null,
      null,
    ],
    [
      "openBrisalSigningSetup",
      () => api.openBrisalSigningSetup(),
      "open_brisal_signing_setup",
      {},
      "https://s.test/",
      "https://s.test/",
    ],
    [
      "openBrisalPlugins",
      () => api.openBrisalPlugins(),
      "open_brisal_plugins",
      {},
      "https://p.test/",
      "https://p.test/",
    ],
    [
      "listBrisalCredentials",
      () => api.listBrisalCredentials(),
      "list_brisal_credentials",
      {},
      { credentials: [], ungranted: [] },
      { credentials: [], ungranted: [] },
    ],
    [
      "requestBrisalAccountChange",
      () => api.requestBrisalAccountChange({ note: "n", add: ["c1"] }),
      "request_brisal_account_change",
      { input: { note: "n", add: ["c1"] } },
      { manage_url: "https://m.test/" },
      "https://m.test/",
    ],
    ["listSkills", () => api.listSkills(), "list_skills", {}, [], []],
    [
      "saveUserSkill",
      () => api.saveUserSkill({ name: "s", description: "d", instructions: "i" }),
      "save_user_skill",
      { input: { name: "s", description: "d", instructions: "i" } },
      { name: "s" },
      { name: "s" },
    ],
    ["deleteUserSkill", () => api.deleteUserSkill("s"), "delete_user_skill", { name: "s" }, null, null],
    ["listNativeSessions", () => api.listNativeSessions(), "list_native_sessions", {}, [], []],
    [
      "searchNativeSessions",
      () => api.searchNativeSessions("swap"),
      "search_native_sessions",
      { query: "swap" },
      [],
      [],
    ],
    [
      "loadNativeSession",
      () => api.loadNativeSession("claude", "abc"),
      "load_native_session",
      { backend: "claude", id: "abc" },
      [],
      [],
    ],
    [
      "stageChatAttachments",
      () =>
        api.stageChatAttachments("b1", [
          { name: "a.png", mediaType: "image/png", dataUrl: "data:image/png;base64,AAA" },
        ]),
      "stage_chat_attachments",
      { turnId: "b1", attachments: [{ name: "a.png", mediaType: "image/png", dataUrl: "data:image/png;base64,AAA" }] },
      [staged],
      [staged],
    ],
    [
      "readChatAttachment",
      () => api.readChatAttachment("/p", "image/png"),
      "read_chat_attachment",
      { path: "/p", mediaType: "image/png" },
      "data:image/png;base64,AAA",
      "data:image/png;base64,AAA",
    ],
    [
      "deleteChatAttachments",
      () => api.deleteChatAttachments(["/p"]),
      "delete_chat_attachments",
      { paths: ["/p"] },
      null,
      undefined,
    ],
    ["listAutomations", () => api.listAutomations(), "list_automations", {}, [], []],
    ["deleteAutomation", () => api.deleteAutomation("id1"), "delete_automation", { id: "id1" }, null, null],
    ["loadLocalState", () => api.loadLocalState("activity"), "load_local_state", { key: "activity" }, [], []],
    [
      "saveLocalState",
      () => api.saveLocalState("activity", []),
      "save_local_state",
      { key: "activity", value: [] },
      null,
      null,
    ],
    // Framework facilities.
    [
      "isNotificationPermissionGranted",
      () => framework.isNotificationPermissionGranted(),
      "plugin:notification|is_permission_granted",
      {},
      true,
      true,
    ],
    [
      "isNotificationPermissionGranted (null)",
      () => framework.isNotificationPermissionGranted(),
      "plugin:notification|is_permission_granted",
      {},
      null,
      false,
    ],
    [
      "requestNotificationPermission",
      () => framework.requestNotificationPermission(),
      "plugin:notification|request_permission",
      {},
      "granted",
      "granted",
    ],
    [
      "sendNotification",
      () => framework.sendNotification("Brisal task finished", "Open Brisal Desktop to review the result."),
      "plugin:notification|notify",
      { title: "Brisal task finished", body: "Open Brisal Desktop to review the result." },
      null,
      null,
    ],
    [
      "setWebviewZoom",
      () => framework.setWebviewZoom(1.2),
      "plugin:webview|set_webview_zoom",
      { value: 1.2 },
      null,
      null,
    ],
    ["startDragging", () => framework.startDragging(), "plugin:window|start_dragging", {}, null, null],
    ["restartApp", () => framework.restartApp(), "plugin:process|restart", {}, null, null],
    ["checkForUpdate (none)", () => framework.checkForUpdate(), "plugin:updater|check", {}, null, null],
    [
      "checkForUpdate (found)",
      () => framework.checkForUpdate(),
      "plugin:updater|check",
      {},
      { rid: 7, version: "0.1.25" },
      { rid: 7, version: "0.1.25" },
    ],
  ];

  it.each(cases)("%s", async (_, call, cmd, args, answer, result) => {
    fake.answer(cmd, () => answer);
    await expect(call()).resolves.toEqual(result);
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it("passes the error text through unchanged", async () => {
    fake.answer("list_skills", () => {
      throw "list skills: permission denied";
    });
    await expect(api.listSkills()).rejects.toBe("list skills: permission denied");
  });

  it("deletes no attachments without invoking for an empty list", async () => {
    await api.deleteChatAttachments([]);
    expect(fake.calls).toEqual([]);
  });

  it("ignores a refused update-handle release", async () => {
    await expect(framework.releaseUpdateHandle(7)).resolves.toBeUndefined();
    expect(fake.calls).toEqual([{ cmd: "plugin:resources|close", args: { rid: 7 } }]);
  });

  it.each([
    [{ total_usd: 12.5, items: [] }, 12.5],
    [{ total_usd: "42.10", items: [] }, 42.1],
    [{ total_usd: " 7 ", items: [] }, 7],
    [{ total_usd: "", items: [] }, null],
    [{ total_usd: "lots", items: [] }, null],
    [{ total_usd: "Infinity", items: [] }, null],
    [{ total_usd: null, items: [] }, null],
    [{ total_usd: true }, null],
    [null, null],
  ])("reads the portfolio total of %j as %s", async (answer, expected) => {
    fake.answer("get_brisal_portfolio", () => answer);
    await expect(api.getBrisalPortfolio("0xabc")).resolves.toBe(expected);
    expect(fake.callsOf("get_brisal_portfolio")).toEqual([{ input: { address: "0xabc" } }]);
  });

  it("saves an automation under the key automation", async () => {
    const input = {
      id: "",
      conversationId: "c1",
      name: "Daily",
      prompt: "p",
      backend: "codex" as const,
      effort: "medium" as const,
      cron: "0 9 * * *",
      enabled: true,
      notify: false,
      createdAt: "",
    };
    fake.answer("save_automation", () => ({ ...input, id: "a1" }));
    await expect(api.saveAutomation(input)).resolves.toMatchObject({ id: "a1" });
    expect(fake.callsOf("save_automation")).toEqual([{ automation: input }]);
  });
});

const turnInput = (overrides: Partial<StartAgentTurnInput> = {}): StartAgentTurnInput => ({
  turnId: "turn-1",
  conversationId: "c1",
  automationId: null,
  backend: "claude",
  prompt: "hello",
  sessionId: null,
  model: "sonnet",
  effort: "medium",
  attachments: [],
  ...overrides,
});

describe("operations with events", () => {
  it.each([
    ["succeeds", (d: ReturnType<typeof deferred>) => d.resolve(null)],
    ["fails", (d: ReturnType<typeof deferred>) => d.reject("The agent stopped before completing its response.")],
  ])("startAgentTurn subscribes before invoking and unsubscribes when the command %s", async (outcome, settle) => {
    const reply = deferred();
    fake.answer("start_agent_turn", () => reply.promise);
    const events: AgentEvent[] = [];
    const turn = api.startAgentTurn(turnInput(), (event) => events.push(event));
    await Promise.resolve();
    await Promise.resolve();
    expect(fake.log).toEqual(["listen agent-event", "invoke start_agent_turn"]);

    fake.emit("agent-event", { turnId: "turn-1", kind: "text", text: "Hi" });
    fake.emit("agent-event", { turnId: "turn-2", kind: "text", text: "other turn" });
    fake.emit("agent-event", "not a record");
    fake.emit("agent-event", { turnId: "turn-1", kind: "end" });
    settle(reply);
    if (outcome === "fails") await expect(turn).rejects.toBe("The agent stopped before completing its response.");
    else await expect(turn).resolves.toBeUndefined();

    expect(events).toEqual([
      { turnId: "turn-1", kind: "text", text: "Hi" },
      { turnId: "turn-1", kind: "end" },
    ]);
    expect(fake.log.at(-1)).toBe("unlisten agent-event");
    expect(fake.listenerCount("agent-event")).toBe(0);
    fake.emit("agent-event", { turnId: "turn-1", kind: "text", text: "late" });
    expect(events).toHaveLength(2);
  });

  it("startAgentTurn invokes only once the subscription is in place", async () => {
    const subscribed = deferred<() => void>();
    const invoked: string[] = [];
    const slowListen = {
      listen: () => subscribed.promise,
      invoke: (cmd: string) => {
        invoked.push(cmd);
        return Promise.resolve(null);
      },
    };
    const restoreFake = setTransport(slowListen);
    try {
      const turn = api.startAgentTurn(turnInput(), () => {});
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(invoked).toEqual([]);
      subscribed.resolve(() => {});
      await turn;
      expect(invoked).toEqual(["start_agent_turn"]);
    } finally {
      restoreFake();
    }
  });

  it("resumeAgentTurns keeps each turn's events from its marker on until it settles, for follow", async () => {
    const reply = deferred();
    const running = { conversationId: "c1", backend: "claude", automationId: null, prompt: "p", attachments: [] };
    fake.answer("resume_agent_turns", () => reply.promise);
    const resuming = api.resumeAgentTurns();
    await Promise.resolve();
    await Promise.resolve();
    expect(fake.log).toEqual(["listen agent-event", "invoke resume_agent_turns"]);
    // Events before a turn's marker went out before it took the turn up: its replay holds them.
    fake.emit("agent-event", { turnId: "t1", kind: "text", text: "before" });
    fake.emit("agent-event", { turnId: "t1", kind: "resumed" });
    fake.emit("agent-event", { turnId: "t1", kind: "text", text: "so far" });
    fake.emit("agent-event", { turnId: "t2", kind: "resumed" });
    fake.emit("agent-event", { turnId: "t2", kind: "end" });
    fake.emit("agent-event", { turnId: "t2", kind: "settled", text: "Stopped" });
    fake.emit("agent-event", { turnId: "t3", kind: "text", text: "a turn of this page" });
    const queued = [{ id: "q1", conversationId: "c1", prompt: "next", attachments: [] }];
    reply.resolve({
      turns: [
        { turnId: "t1", ...running, running: true },
        { turnId: "t2", ...running, conversationId: "c2", running: false },
      ],
      queued,
    });
    const taken = await resuming;
    expect(taken.queued).toEqual(queued);
    const [first, second] = taken.turns;
    expect(first).toMatchObject({ turnId: "t1", conversationId: "c1", running: true });

    const events: AgentEvent[] = [];
    const followed = first!.follow((event) => events.push(event));
    fake.emit("agent-event", { turnId: "t1", kind: "text", text: " and on" });
    fake.emit("agent-event", { turnId: "t1", kind: "end" });
    expect(fake.listenerCount("agent-event")).toBe(1);
    fake.emit("agent-event", { turnId: "t1", kind: "settled" });
    await expect(followed).resolves.toBeUndefined();
    expect(events.map((event) => event.text ?? event.kind)).toEqual(["so far", " and on", "end"]);
    expect(fake.listenerCount("agent-event")).toBe(0);

    const stopped: AgentEvent[] = [];
    await expect(second!.follow((event) => stopped.push(event))).rejects.toBe("Stopped");
    expect(stopped).toEqual([{ turnId: "t2", kind: "end" }]);
  });

  it("resumeAgentTurns ends its subscription at once when nothing runs, or when the command fails", async () => {
    fake.answer("resume_agent_turns", () => ({ turns: [], queued: [] }));
    await expect(api.resumeAgentTurns()).resolves.toEqual({ turns: [], queued: [], unsent: [] });
    expect(fake.listenerCount("agent-event")).toBe(0);
    // The messages a quit left queued pass as they are.
    const unsent = [{ id: "q1", conversationId: "c1", prompt: "next", attachments: [] }];
    fake.answer("resume_agent_turns", () => ({ turns: [], queued: [], unsent }));
    await expect(api.resumeAgentTurns()).resolves.toEqual({ turns: [], queued: [], unsent });
    fake.answer("resume_agent_turns", () => {
      throw "command resume_agent_turns not allowed";
    });
    await expect(api.resumeAgentTurns()).rejects.toBe("command resume_agent_turns not allowed");
    expect(fake.listenerCount("agent-event")).toBe(0);
  });

  it("startAgentTurn sends exactly the input keys, with nulls and an empty list for what is absent", async () => {
    fake.answer("start_agent_turn", () => null);
    const loose = {
      ...turnInput({ model: undefined as unknown as null, effort: undefined as unknown as null }),
      attachments: undefined as unknown as StagedAttachment[],
      title: "not sent",
    };
    await api.startAgentTurn(loose, () => {});
    await api.startAgentTurn(turnInput({ attachments: [{ ...staged, extra: 1 } as StagedAttachment] }), () => {});
    const [first, second] = fake.callsOf("start_agent_turn") as { input: Record<string, unknown> }[];
    expect(first!.input).toStrictEqual({
      turnId: "turn-1",
      conversationId: "c1",
      automationId: null,
      backend: "claude",
      prompt: "hello",
      sessionId: null,
      model: null,
      effort: null,
      attachments: [],
    });
    expect(second!.input.attachments).toStrictEqual([staged]);
  });

  it("keepQueuedMessages sends each message with exactly the keys the application reads", async () => {
    fake.answer("keep_queued_messages", () => null);
    const message = { id: "q1", conversationId: "c1", prompt: "next", attachments: [{ ...staged, extra: 1 }] };
    await api.keepQueuedMessages([{ ...message, mode: "queue" } as never]);
    expect(fake.callsOf("keep_queued_messages")).toStrictEqual([{ messages: [{ ...message, attachments: [staged] }] }]);
  });

  it.each([
    ["succeeds", null],
    ["fails", "Sign-in was cancelled."],
  ])("signInAgent passes only its backend's events and unsubscribes when it %s", async (_, failure) => {
    const reply = deferred();
    fake.answer("signin_agent", () => reply.promise);
    const events: SigninEvent[] = [];
    const signIn = api.signInAgent("codex", (event) => events.push(event));
    await Promise.resolve();
    await Promise.resolve();
    expect(fake.log).toEqual(["listen signin-event", "invoke signin_agent"]);
    fake.emit("signin-event", { backend: "claude", kind: "starting" });
    fake.emit("signin-event", { backend: "codex", kind: "browser-open" });
    if (failure) reply.reject(failure);
    else reply.resolve(null);
    await signIn.catch(() => {});
    expect(events).toEqual([{ backend: "codex", kind: "browser-open" }]);
    expect(fake.listenerCount("signin-event")).toBe(0);
  });

  it("downloadAndInstallUpdate follows its handle's progress until the call settles", async () => {
    const reply = deferred();
    fake.answer("plugin:updater|download_and_install", () => reply.promise);
    const seen: unknown[] = [];
    const install = framework.downloadAndInstallUpdate(7, (event) => seen.push(event));
    await Promise.resolve();
    await Promise.resolve();
    fake.emit("updater-progress", { rid: 7, event: "Started", data: { contentLength: 10 } });
    fake.emit("updater-progress", { rid: 8, event: "Progress", data: { chunkLength: 1 } });
    fake.emit("updater-progress", { rid: 7, event: "Progress", data: { chunkLength: 4 } });
    reply.reject("signature mismatch");
    await expect(install).rejects.toBe("signature mismatch");
    expect(seen).toEqual([
      { rid: 7, event: "Started", data: { contentLength: 10 } },
      { rid: 7, event: "Progress", data: { chunkLength: 4 } },
    ]);
    expect(fake.callsOf("plugin:updater|download_and_install")).toEqual([{ rid: 7 }]);
    expect(fake.listenerCount("updater-progress")).toBe(0);
  });
});
