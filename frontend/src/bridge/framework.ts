// The framework's own page-side facilities: notifications, zoom, window dragging, updates and restart.
import { invoke, listen } from "./transport";

export async function isNotificationPermissionGranted(): Promise<boolean> {
  return (await invoke<unknown>("plugin:notification|is_permission_granted")) === true;
}

/** "granted", "denied" or "default". */
export const requestNotificationPermission = () => invoke<string>("plugin:notification|request_permission");

export const sendNotification = (title: string, body: string) =>
  invoke<void>("plugin:notification|notify", { title, body });

export const setWebviewZoom = (value: number) => invoke<void>("plugin:webview|set_webview_zoom", { value });

export const startDragging = () => invoke<void>("plugin:window|start_dragging");

export const restartApp = () => invoke<void>("plugin:process|restart");

/** A found update; `rid` is the handle through which it is installed. */
export interface UpdateHandle {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export type UpdateProgressEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** The update the endpoint offers, or null when there is none. */
export async function checkForUpdate(): Promise<UpdateHandle | null> {
  const found = await invoke<UpdateHandle | null>("plugin:updater|check");
  return found ?? null;
}

/**
 * Downloads, verifies and installs the update behind `rid`. Progress arrives as "updater-progress" events
 * ({rid, event, data}); the subscription is made before the call and ended when it settles.
 */
export async function downloadAndInstallUpdate(
  rid: number,
  onEvent: (event: UpdateProgressEvent) => void,
): Promise<void> {
  const unlisten = await listen("updater-progress", (payload) => {
    if (typeof payload === "object" && payload !== null && (payload as { rid?: unknown }).rid === rid) {
      onEvent(payload as UpdateProgressEvent);
    }
  });
  try {
    await invoke<void>("plugin:updater|download_and_install", { rid });
  } finally {
    unlisten();
  }
}

/** Asks the framework to free an update handle; any failure is ignored. */
export async function releaseUpdateHandle(rid: number): Promise<void> {
  await invoke<void>("plugin:resources|close", { rid }).catch(() => {});
}
