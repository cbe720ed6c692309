import { useCallback, useEffect } from "react";
import { setLaunchAtLogin } from "../bridge/commands";
import { isNotificationPermissionGranted, requestNotificationPermission } from "../bridge/framework";
import { hasBridge } from "../bridge/transport";
import { registerActionHandler, type ActionHandler } from "../client/actionLinks";
import type {
  ActionContext,
  ActionRequest,
  ActionResult,
  ActivityKind,
  AgentId,
  RuntimeStatus,
  ScheduleDraft,
  ScheduleOperation,
} from "../client/records";
import { stepZoom } from "../bridge/zoom";

export const NOTIFICATIONS_NEED_PERMISSION = "Notifications need permission";

export interface ActionHandlerCallbacks {
  runtimes: readonly RuntimeStatus[];
  openView: (view: string) => void;
  openSigningSetup: () => void;
  openProviderSignIn: (backend: AgentId) => void;
  setChatNotifications: (enabled: boolean) => void;
  record: (kind: ActivityKind, title: string, detail: string) => void;
  openSchedule: (draft: ScheduleDraft) => void;
  manageSchedule: (operation: ScheduleOperation, context: ActionContext) => Promise<ActionResult> | ActionResult;
}

/** Framework pieces the handler reaches; tests replace them. */
export interface ActionHandlerPlatform {
  insideApplication: () => boolean;
  isPermissionGranted: () => Promise<boolean>;
  requestPermission: () => Promise<string>;
  setLaunchAtLogin: (enabled: boolean) => Promise<void>;
  stepZoom: typeof stepZoom;
}

export const defaultPlatform: ActionHandlerPlatform = {
  insideApplication: hasBridge,
  isPermissionGranted: isNotificationPermissionGranted,
  requestPermission: requestNotificationPermission,
  setLaunchAtLogin,
  stepZoom,
};

/** Switches conversation notifications, asking for permission first when switching on inside the application. */
export function chatNotificationsUpdater(
  setChatNotifications: (enabled: boolean) => void,
  platform: ActionHandlerPlatform = defaultPlatform,
) {
  return async (enabled: boolean): Promise<boolean> => {
    if (enabled && platform.insideApplication() && !(await platform.isPermissionGranted())) {
      if ((await platform.requestPermission()) !== "granted") throw new Error(NOTIFICATIONS_NEED_PERMISSION);
    }
    setChatNotifications(enabled);
    return enabled;
  };
}

const onOff = (enabled: boolean) => (enabled ? "on" : "off");

/** The handler answering every action link of the chat. */
export function createActionHandler(
  callbacks: ActionHandlerCallbacks,
  updateChatNotifications: (enabled: boolean) => Promise<boolean>,
  platform: ActionHandlerPlatform = defaultPlatform,
): ActionHandler {
  return async (request: ActionRequest, context: ActionContext): Promise<ActionResult> => {
    switch (request.kind) {
      case "open": {
        if (request.target === "automations") {
          callbacks.openView("automations");
          return { label: "Opened automations" };
        }
        callbacks.openView("settings");
        if (request.target === "claude" || request.target === "codex") {
          const entry = callbacks.runtimes.find((runtime) => runtime.id === request.target);
          if (!entry?.authenticated) callbacks.openProviderSignIn(request.target);
        }
        return { label: "Opened Settings" };
      }
      case "zoom": {
        const level = await platform.stepZoom(request.direction);
        return { label: `Zoom ${Math.round(level * 100)}%` };
      }
      case "preference": {
        const name = request.setting === "launch-at-login" ? "Launch at login" : "Notifications";
        if (request.setting === "launch-at-login") await platform.setLaunchAtLogin(request.enabled);
        else await updateChatNotifications(request.enabled);
        callbacks.record("agent", `Changed ${name.toLowerCase()}`, request.enabled ? "On" : "Off");
        return { label: `${name} ${onOff(request.enabled)}` };
      }
      case "open-signing":
        callbacks.openSigningSetup();
        return { label: "Opened signing key setup" };
      case "schedule-control":
        return callbacks.manageSchedule(request.operation, context);
      case "automation-draft":
        callbacks.openSchedule(request.draft);
        return { label: "Opened schedule" };
    }
  };
}

/**
 * Keeps the action handler installed while the caller is mounted, reinstalling it whenever a callback or the
 * runtime list changes. Returns `updateChatNotifications`.
 */
export function useActionHandler(
  callbacks: ActionHandlerCallbacks,
  platform: ActionHandlerPlatform = defaultPlatform,
): (enabled: boolean) => Promise<boolean> {
  const { runtimes, openView, openSigningSetup, openProviderSignIn, setChatNotifications, record } = callbacks;
  const { openSchedule, manageSchedule } = callbacks;
  const updateChatNotifications = useCallback(
    (enabled: boolean) => chatNotificationsUpdater(setChatNotifications, platform)(enabled),
    [setChatNotifications, platform],
  );
  useEffect(() => {
    const handler = createActionHandler(
      {
        runtimes,
        openView,
        openSigningSetup,
        openProviderSignIn,
        setChatNotifications,
        record,
        openSchedule,
        manageSchedule,
      },
      updateChatNotifications,
      platform,
    );
    return registerActionHandler(handler);
  }, [
    runtimes,
    openView,
    openSigningSetup,
    openProviderSignIn,
    setChatNotifications,
    record,
    openSchedule,
    manageSchedule,
    updateChatNotifications,
    platform,
  ]);
  return updateChatNotifications;
}
