import { describe, expect, it, vi } from "vitest";
import type { ActionRequest, RuntimeStatus } from "../client/records";
import {
  chatNotificationsUpdater,
  createActionHandler,
  NOTIFICATIONS_NEED_PERMISSION,
  type ActionHandlerPlatform,
} from "./actionHandler";

const runtime = (id: RuntimeStatus["id"], authenticated: boolean): RuntimeStatus => ({
  id,
  label: id,
  installed: true,
  authenticated,
  version: "1",
});

function setup(platformOverrides: Partial<ActionHandlerPlatform> = {}) {
  const platform: ActionHandlerPlatform = {
    insideApplication: () => true,
    isPermissionGranted: vi.fn(async () => true),
    requestPermission: vi.fn(async () => "granted"),
    setLaunchAtLogin: vi.fn(async () => {}),
    stepZoom: vi.fn(async () => 1.1),
    ...platformOverrides,
  };
  const callbacks = {
    runtimes: [runtime("claude", true), runtime("codex", false)],
    openView: vi.fn(),
    openSigningSetup: vi.fn(),
    openProviderSignIn: vi.fn(),
    setChatNotifications: vi.fn(),
    record: vi.fn(),
    openSchedule: vi.fn(),
    manageSchedule: vi.fn(async () => ({ label: "Schedule removed · Chat kept" })),
  };
  const update = chatNotificationsUpdater(callbacks.setChatNotifications, platform);
  const handle = createActionHandler(callbacks, update, platform);
  return { handle, callbacks, platform, update };
}

const context = { conversationId: "c", scheduleId: "s" };

describe("action handler", () => {
  it.each<[string, ActionRequest, string, string[], string[]]>([
    ["open brisal", { kind: "open", target: "brisal" }, "Opened Settings", ["settings"], []],
    ["open updates", { kind: "open", target: "updates" }, "Opened Settings", ["settings"], []],
    ["open a signed-in agent", { kind: "open", target: "claude" }, "Opened Settings", ["settings"], []],
    ["open a signed-out agent", { kind: "open", target: "codex" }, "Opened Settings", ["settings"], ["codex"]],
    ["open automations", { kind: "open", target: "automations" }, "Opened automations", ["automations"], []],
  ])("%s", async (_name, request, label, views, signIns) => {
    const { handle, callbacks } = setup();
    expect(await handle(request, context)).toEqual({ label });
    expect(callbacks.openView.mock.calls.map((call) => call[0])).toEqual(views);
    expect(callbacks.openProviderSignIn.mock.calls.map((call) => call[0])).toEqual(signIns);
  });

  it("reports the new zoom level", async () => {
    const { handle, platform } = setup({ stepZoom: vi.fn(async () => 1.3) });
    expect(await handle({ kind: "zoom", direction: "in" }, context)).toEqual({ label: "Zoom 130%" });
    expect(platform.stepZoom).toHaveBeenCalledWith("in");
  });

  it("changes preferences and records them", async () => {
    const { handle, callbacks, platform } = setup();
    const launch = await handle({ kind: "preference", setting: "launch-at-login", enabled: true }, context);
    expect(launch).toEqual({ label: "Launch at login on" });
    expect(platform.setLaunchAtLogin).toHaveBeenCalledWith(true);
    const notes = await handle({ kind: "preference", setting: "conversation-notifications", enabled: false }, context);
    expect(notes).toEqual({ label: "Notifications off" });
    expect(callbacks.setChatNotifications).toHaveBeenCalledWith(false);
    expect(callbacks.record.mock.calls).toEqual([
      ["agent", "Changed launch at login", "On"],
      ["agent", "Changed notifications", "Off"],
    ]);
  });

  it("passes schedule operations and drafts to the controller", async () => {
    const { handle, callbacks } = setup();
    const result = await handle({ kind: "schedule-control", operation: "remove" }, context);
    expect(result).toEqual({ label: "Schedule removed · Chat kept" });
    expect(callbacks.manageSchedule).toHaveBeenCalledWith("remove", context);
    const draft = {
      name: "n",
      prompt: "p",
      schedule: { kind: "recurring", intervalMinutes: 60 },
      notify: true,
    } as const;
    expect(await handle({ kind: "automation-draft", draft }, context)).toEqual({ label: "Opened schedule" });
    expect(callbacks.openSchedule).toHaveBeenCalledWith(draft);
    expect(await handle({ kind: "open-signing" }, context)).toEqual({ label: "Opened signing key setup" });
    expect(callbacks.openSigningSetup).toHaveBeenCalled();
  });

  it("lets a failing callback fail the link", async () => {
    const { handle } = setup({ setLaunchAtLogin: vi.fn(async () => Promise.reject("no autostart")) });
    await expect(handle({ kind: "preference", setting: "launch-at-login", enabled: true }, context)).rejects.toBe(
      "no autostart",
    );
  });
});

describe("updateChatNotifications", () => {
  it.each([
    ["permitted", true, "granted", true, false],
    ["granted on request", false, "granted", true, true],
    ["refused", false, "denied", false, true],
  ])("switching on when %s", async (_name, permitted, answer, succeeds, asked) => {
    const { update, callbacks, platform } = setup({
      isPermissionGranted: vi.fn(async () => permitted),
      requestPermission: vi.fn(async () => answer),
    });
    if (succeeds) await expect(update(true)).resolves.toBe(true);
    else await expect(update(true)).rejects.toThrow(NOTIFICATIONS_NEED_PERMISSION);
    expect(platform.requestPermission).toHaveBeenCalledTimes(asked ? 1 : 0);
    expect(callbacks.setChatNotifications.mock.calls).toEqual(succeeds ? [[true]] : []);
  });

  it("switches off, and on outside the application, without asking", async () => {
    const { update, platform, callbacks } = setup({ insideApplication: () => false });
    await update(true);
    await update(false);
    expect(platform.isPermissionGranted).not.toHaveBeenCalled();
    expect(callbacks.setChatNotifications.mock.calls).toEqual([[true], [false]]);
  });
});
