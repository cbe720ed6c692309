// The corner notice of the self-update: shown from an available update until restart.
import { Download, RefreshCw, RotateCcw } from "lucide-react";
import type { UpdateProgress } from "../client/records";
import type { Updater } from "./Updater";
import "./updates.css";

export const UPDATE_TEXTS = {
  available: (version: string) => `Update available · ${version}`,
  install: "Update and restart",
  installing: "Installing update",
  ready: "Update installed. Restarting.",
  restartFailed: "Update installed. Restart Brisal to finish.",
  restart: "Restart",
  installFailed: "Update couldn’t be installed. Try again.",
  retry: "Retry",
} as const;

/** The download's percentage, or undefined when the size is unknown. */
export function downloadPercent(downloaded: number, total: number | null): number | undefined {
  if (total === null || !(total > 0)) return undefined;
  return Math.min(100, Math.round((100 * downloaded) / total));
}

export function updateText(state: UpdateProgress): string | undefined {
  switch (state.state) {
    case "available":
      return UPDATE_TEXTS.available(state.version);
    case "downloading": {
      const percent = downloadPercent(state.downloaded, state.total);
      return percent === undefined ? UPDATE_TEXTS.installing : `${UPDATE_TEXTS.installing} · ${percent}%`;
    }
    case "ready":
      return UPDATE_TEXTS.ready;
    case "error":
      if (state.stage === "restart") return UPDATE_TEXTS.restartFailed;
      if (state.stage === "install") return UPDATE_TEXTS.installFailed;
      return undefined;
    default:
      return undefined;
  }
}

export interface UpdateBannerProps {
  updater: Updater;
}

export function UpdateBanner({ updater }: UpdateBannerProps) {
  const { state } = updater;
  const text = updateText(state);
  if (text === undefined) return null;
  const failed = state.state === "error";
  const action =
    state.state === "available"
      ? { label: UPDATE_TEXTS.install, run: updater.install, Icon: Download }
      : state.state === "error" && state.stage === "restart"
        ? { label: UPDATE_TEXTS.restart, run: updater.restart, Icon: RotateCcw }
        : state.state === "error"
          ? { label: UPDATE_TEXTS.retry, run: updater.check, Icon: RefreshCw }
          : undefined;
  return (
    <div
      className={failed ? "update-banner failed" : "update-banner"}
      role={failed ? "alert" : "status"}
      data-testid="update-banner"
    >
      <span className="update-banner-text">{text}</span>
      {action ? (
        <button type="button" className="button primary small" onClick={() => void action.run()}>
          <action.Icon size={14} aria-hidden="true" />
          {action.label}
        </button>
      ) : null}
    </div>
  );
}
