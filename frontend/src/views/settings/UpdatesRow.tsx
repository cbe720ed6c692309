// The Settings row that shows the updater's state and offers its next step.
import type { UpdateProgress } from "../../client/records";
import type { Updater } from "../../updates/Updater";

/** The application's version, as in the static configuration. */
export const APP_VERSION = "0.1.24";

export interface UpdatesRowContent {
  status: string;
  button: string;
  action: "restart" | "check" | "install" | null;
  /** Why the last check or update failed, as the backend said. */
  reason?: string;
}

const reasonField = (reason: string | undefined) => (reason ? { reason } : {});

export function updatesRowContent(state: UpdateProgress): UpdatesRowContent {
  switch (state.state) {
    case "error":
      if (state.stage === "restart")
        return { status: "Restart to finish updating", button: "Restart", action: "restart" };
      if (state.stage === "check")
        return { status: "Couldn’t check for updates", button: "Retry", action: "check", ...reasonField(state.reason) };
      return { status: "Couldn’t update. Try again.", button: "Retry", action: "check", ...reasonField(state.reason) };
    case "available":
      return { status: `${state.version} available`, button: "Update", action: "install" };
    case "checking":
      return { status: "Checking", button: "Check for updates", action: null };
    case "downloading":
    case "ready":
      return { status: "Installing", button: "Check for updates", action: null };
    case "idle":
      return {
        status: state.checked ? "Up to date" : `Version ${APP_VERSION}`,
        button: "Check for updates",
        action: "check",
      };
  }
}

export function UpdatesRow({ updater }: { updater: Updater }) {
  const content = updatesRowContent(updater.state);
  const act = content.action;
  return (
    <div className="settings-row">
      <div className="view-row-text">
        <strong>Updates</strong>
        {/* The status and, after a failure, its reason: read out whenever either changes. */}
        <div className="updates-status" role="status" data-testid="updates-announcement">
          <span data-testid="updates-status">{content.status}</span>
          {content.reason ? (
            <span className="updates-reason" data-testid="updates-reason">
              {content.reason}
            </span>
          ) : null}
        </div>
      </div>
      <button
        type="button"
        className="button small"
        disabled={act === null}
        onClick={() => {
          if (act) void updater[act]().catch(() => {});
        }}
      >
        {content.button}
      </button>
    </div>
  );
}
