// The product account, the AI providers, updates, automations, launch at login, notifications and sign-out.
import { CircleHelp } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { getLaunchAtLogin, setLaunchAtLogin } from "../../bridge/commands";
import type { AgentId, RuntimeStatus, SigninBackend } from "../../client/records";
import { PageSurface } from "../../frame/PageSurface";
import { AgentLogo } from "../../kit/AgentLogo";
import { Modal } from "../../kit/Modal";
import { ProductMark } from "../../kit/ProductMark";
import { ProviderActions } from "../../kit/ProviderActions";
import { isBrisalSignedOut } from "../../client/runtimes";
import { Spinner } from "../../kit/Spinner";
import type { Updater } from "../../updates/Updater";
import type { ProbeRefresh, RecordActivity, SharedSignIn } from "../types";
import { UpdatesRow } from "./UpdatesRow";
import "../views.css";

export const SETTINGS_TEXTS = {
  title: "Settings",
  help: "Get help",
  refreshFailed: "Settings couldn’t be refreshed. Try again.",
  tryAgain: "Try again",
  account: "Account",
  connected: "Connected",
  signIn: "Sign in",
  signingIn: "Signing in…",
  unavailable: "Unavailable",
  signInFailed: "Brisal sign-in wasn’t completed. Try again.",
  providers: "AI providers",
  checking: "Checking",
  checkFailed: "Couldn’t check sign-in",
  signedIn: "Signed in",
  signedOut: "Signed out",
  retry: "Retry",
  app: "App",
  automations: "Automations",
  manage: "Manage",
  launchAtLogin: "Launch at login",
  launchNote: "Start Brisal Desktop when you sign in to your Mac.",
  launchFailed: "Launch at login couldn’t be changed. Try again.",
  notifications: "Conversation notifications",
  notificationsNote: "Get a private notice when a background conversation finishes.",
  notificationsFailed: "Notifications need permission in System Settings.",
  signOutButton: "Sign out of Brisal",
  signOutTitle: "Sign out of Brisal?",
  signOutText:
    "Stops active tasks, pauses automations, and removes your Brisal login and signing key. Your chats and saved schedules stay here.",
  cancel: "Cancel",
  signOut: "Sign out",
  signingOut: "Signing out…",
  stillConnected: "Brisal is still connected. Quit other Brisal sessions and try again.",
} as const;

export interface SettingsViewProps {
  signOutBrisal: () => Promise<void>;
  updater: Updater;
  openAutomations: () => void;
  checking: boolean;
  failed: boolean;
  refresh: ProbeRefresh;
  runtimes: RuntimeStatus[];
  record: RecordActivity;
  openSignIn: (backend: SigninBackend) => void;
  /** The product sign-in, shared with the other views: one started elsewhere shows here while it runs. */
  brisalSignIn: SharedSignIn;
  help: () => void;
  chatNotifications: boolean;
  /** Asks for notification permission first when switching on; fails without it. */
  updateChatNotifications: (enabled: boolean) => Promise<void>;
  onSignedOut: () => void;
}

function settledStatus(runtime: RuntimeStatus, failed: boolean): string {
  if (failed) return SETTINGS_TEXTS.checkFailed;
  if (!runtime.installed) return SETTINGS_TEXTS.unavailable;
  return runtime.authenticated ? SETTINGS_TEXTS.signedIn : SETTINGS_TEXTS.signedOut;
}

type StatusLine = readonly [label: string, status: string];

interface Announcement {
  text: string;
  /** Counts announcements: a repeated text is drawn anew, so that it is read again. */
  id: number;
}

/**
 * What the providers' live region says: the providers whose settled status changed since the last one seen, as
 * "Claude: Signed in" (nothing at first; a probe that finds what was there before, as the background probe every
 * minute mostly does, announces nothing), and the outcome of a retry, also when it changed nothing.
 */
function useProviderAnnouncements(statuses: ReadonlyArray<StatusLine>) {
  const [announcement, setAnnouncement] = useState<Announcement>({ text: "", id: 0 });
  const seen = useRef<Map<string, string> | null>(null);
  const key = JSON.stringify(statuses);
  const textOf = (lines: ReadonlyArray<StatusLine>) => lines.map(([label, status]) => `${label}: ${status}`).join(". ");
  useEffect(() => {
    const previous = seen.current;
    seen.current = new Map(statuses);
    if (!previous) return;
    const changed = statuses.filter(([label, status]) => previous.get(label) !== status);
    if (changed.length > 0) setAnnouncement(({ id }) => ({ text: textOf(changed), id: id + 1 }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  /** A retry's outcome; `since` is the announcement current when it began, so the change it brings, when the
   * view has announced it already, is not read twice. */
  const announceOutcome = (since: number, outcome: ReadonlyArray<StatusLine>) => {
    const text = textOf(outcome);
    seen.current = new Map([...(seen.current ?? []), ...outcome]);
    setAnnouncement((current) =>
      current.id > since && current.text === text ? current : { text, id: current.id + 1 },
    );
  };
  return [announcement, announceOutcome] as const;
}

function StatusDot({ ready }: { ready: boolean }) {
  return <span className={ready ? "status-dot ready" : "status-dot"} aria-hidden />;
}

interface SwitchRowProps {
  label: string;
  note: string;
  checked: boolean;
  onToggle: () => void;
}

function SwitchRow({ label, note, checked, onToggle }: SwitchRowProps) {
  return (
    <div className="settings-row">
      <div className="view-row-text">
        <strong>{label}</strong>
        <span>{note}</span>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        className="switch"
        onClick={onToggle}
      >
        <span className="switch-thumb" aria-hidden />
      </button>
    </div>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { updater, checking, failed, refresh, runtimes, record } = props;
  const [error, setError] = useState("");
  const [errorFromRefresh, setErrorFromRefresh] = useState(false);
  const [retry, setRetry] = useState(0);
  const [launchAtLogin, setLaunchValue] = useState(false);
  // A switch the user changed is not overwritten by the reading that was still on its way.
  const launchChanged = useRef(false);
  const signingIn = props.brisalSignIn.running;
  const [signingOut, setSigningOut] = useState(false);
  const [providerBusy, setProviderBusy] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [dialogError, setDialogError] = useState("");
  const signOutButton = useRef<HTMLButtonElement>(null);
  const signInButton = useRef<HTMLButtonElement>(null);
  const focusSignIn = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    // A sign-in that runs on from an earlier display: its failure shows here too.
    props.brisalSignIn.outcome()?.then((outcome) => {
      if (outcome === "failed" && mounted.current) showError(SETTINGS_TEXTS.signInFailed);
    });
    return () => {
      mounted.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // After a cancel the enabled "Sign in" takes the focus the gone "Cancel" had.
  useEffect(() => {
    if (signingIn || !focusSignIn.current) return;
    focusSignIn.current = false;
    signInButton.current?.focus();
  }, [signingIn]);

  useEffect(() => {
    let current = true;
    Promise.all([refresh(), getLaunchAtLogin()]).then(
      ([, enabled]) => {
        if (!current) return;
        if (!launchChanged.current) setLaunchValue(enabled === true);
        setErrorFromRefresh(false);
      },
      () => {
        if (!current) return;
        setError(SETTINGS_TEXTS.refreshFailed);
        setErrorFromRefresh(true);
      },
    );
    return () => {
      current = false;
    };
    // Runs on display and on every retry only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [retry]);

  const showError = (text: string) => {
    setError(text);
    setErrorFromRefresh(false);
  };
  const clearError = () => showError("");

  const brisal = runtimes.find((runtime) => runtime.id === "brisal");
  const providers = runtimes.filter((runtime) => runtime.id !== "brisal");
  const [announcement, announceOutcome] = useProviderAnnouncements(
    providers.map((runtime) => [runtime.label, settledStatus(runtime, failed)] as const),
  );

  // A "Retry" button is gone once its probe succeeds: focus moves to what its row shows instead of the page.
  const retried = useRef<string | null>(null);
  const providersHeading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    const id = retried.current;
    if (id === null || checking) return;
    const focused = document.activeElement;
    const row = document.querySelector(`[data-testid="provider-${id}"]`);
    // Still on the button, whose row may yet be drawn anew: wait for that.
    if (focused !== null && focused !== document.body && row?.contains(focused)) return;
    retried.current = null;
    if (focused !== null && focused !== document.body) return;
    (row?.querySelector<HTMLElement>("button:not(:disabled)") ?? providersHeading.current)?.focus();
  });

  // The forced probe behind "Retry"; its outcome is announced, as the button that ran it may be gone.
  async function retryProbe(id: string) {
    const since = announcement.id;
    let outcome: StatusLine[];
    try {
      const list = await refresh();
      outcome = list
        .filter((runtime) => runtime.id !== "brisal")
        .map((runtime) => [runtime.label, settledStatus(runtime, false)] as const);
    } catch {
      outcome = providers.map((runtime) => [runtime.label, SETTINGS_TEXTS.checkFailed] as const);
    }
    if (!mounted.current) return;
    retried.current = id;
    announceOutcome(since, outcome);
  }

  async function signIn() {
    const running = props.brisalSignIn.start();
    if (!running) return;
    clearError();
    const outcome = await running;
    if (outcome === "done") {
      record("brisal", "Brisal sign-in completed", "Account connection refreshed");
    } else if (outcome === "failed") {
      if (mounted.current) showError(SETTINGS_TEXTS.signInFailed);
      record("error", "Brisal sign-in failed", "Account connection was not completed");
    }
  }

  function cancelSignIn() {
    focusSignIn.current = true;
    clearError();
    props.brisalSignIn.cancel();
  }

  async function toggleLaunch() {
    clearError();
    const wanted = !launchAtLogin;
    try {
      await setLaunchAtLogin(wanted);
      launchChanged.current = true;
      if (mounted.current) setLaunchValue(wanted);
    } catch {
      if (mounted.current) showError(SETTINGS_TEXTS.launchFailed);
    }
  }

  async function toggleNotifications() {
    clearError();
    try {
      await props.updateChatNotifications(!props.chatNotifications);
    } catch {
      if (mounted.current) showError(SETTINGS_TEXTS.notificationsFailed);
    }
  }

  async function signOut() {
    setSigningOut(true);
    clearError();
    setDialogError("");
    try {
      await props.signOutBrisal();
      const list = await refresh();
      if (!isBrisalSignedOut(list)) throw new Error("still signed in");
      record("brisal", "Signed out of Brisal", "Local credentials removed");
      if (mounted.current) setDialogOpen(false);
      props.onSignedOut();
    } catch {
      if (mounted.current) setDialogError(SETTINGS_TEXTS.stillConnected);
    } finally {
      if (mounted.current) setSigningOut(false);
    }
  }

  const closeDialog = () => {
    if (signingOut) return;
    setDialogOpen(false);
    setDialogError("");
  };

  const action = (
    <button type="button" className="button" onClick={props.help}>
      <CircleHelp size={14} aria-hidden />
      {SETTINGS_TEXTS.help}
    </button>
  );

  return (
    <PageSurface title={SETTINGS_TEXTS.title} action={action}>
      <div className="view-body" data-testid="settings-view">
        <section className="settings-group" aria-labelledby="settings-account">
          <h2 id="settings-account">{SETTINGS_TEXTS.account}</h2>
          <div className="settings-row">
            <span className="view-tile">
              <ProductMark size={20} />
            </span>
            <div className="view-row-text">
              <strong>Brisal</strong>
            </div>
            {brisal?.authenticated ? (
              <span className="settings-state">
                <StatusDot ready />
                {SETTINGS_TEXTS.connected}
              </span>
            ) : brisal?.installed ? (
              <>
                <button
                  ref={signInButton}
                  type="button"
                  className="button small"
                  disabled={signingIn}
                  onClick={() => void signIn()}
                >
                  {signingIn ? SETTINGS_TEXTS.signingIn : SETTINGS_TEXTS.signIn}
                </button>
                {signingIn && (
                  <button type="button" className="button small" onClick={cancelSignIn}>
                    {SETTINGS_TEXTS.cancel}
                  </button>
                )}
              </>
            ) : (
              <span className="settings-state">
                <StatusDot ready={false} />
                {SETTINGS_TEXTS.unavailable}
              </span>
            )}
          </div>
        </section>

        {error && (
          <div className="view-error settings-error" role="alert">
            <span>{error}</span>
            {errorFromRefresh && (
              <button
                type="button"
                className="button small"
                onClick={() => {
                  clearError();
                  setRetry((count) => count + 1);
                }}
              >
                {SETTINGS_TEXTS.tryAgain}
              </button>
            )}
          </div>
        )}

        <section className="settings-group" aria-labelledby="settings-providers">
          <h2 id="settings-providers" ref={providersHeading} tabIndex={-1}>
            {SETTINGS_TEXTS.providers}
          </h2>
          <p className="visually-hidden" role="status" data-testid="provider-status-changes">
            <span key={announcement.id}>{announcement.text}</span>
          </p>
          {providers.map((runtime) => {
            const ready = runtime.installed && runtime.authenticated && !failed;
            const status = checking ? SETTINGS_TEXTS.checking : settledStatus(runtime, failed);
            return (
              <div key={runtime.id} className="settings-row" data-testid={`provider-${runtime.id}`}>
                <AgentLogo backend={runtime.id} size={22} frame={36} />
                <div className="view-row-text">
                  <strong>{runtime.label}</strong>
                  <span className="settings-state">
                    {checking ? <Spinner size={12} /> : <StatusDot ready={ready} />}
                    {status}
                  </span>
                </div>
                {failed ? (
                  <button
                    type="button"
                    className="button small"
                    disabled={checking}
                    aria-label={`${SETTINGS_TEXTS.retry} ${runtime.label}`}
                    onClick={() => void retryProbe(runtime.id)}
                  >
                    {SETTINGS_TEXTS.retry}
                  </button>
                ) : runtime.installed ? (
                  <ProviderActions
                    backend={runtime.id as AgentId}
                    authenticated={runtime.authenticated}
                    disabled={checking || signingOut || providerBusy}
                    openSignIn={props.openSignIn}
                    refresh={refresh}
                    setError={showError}
                    setBusy={setProviderBusy}
                  />
                ) : null}
              </div>
            );
          })}
        </section>

        <section className="settings-group" aria-labelledby="settings-app">
          <h2 id="settings-app">{SETTINGS_TEXTS.app}</h2>
          <UpdatesRow updater={updater} />
          <div className="settings-row">
            <div className="view-row-text">
              <strong>{SETTINGS_TEXTS.automations}</strong>
            </div>
            <button type="button" className="button small" onClick={props.openAutomations}>
              {SETTINGS_TEXTS.manage}
            </button>
          </div>
          <SwitchRow
            label={SETTINGS_TEXTS.launchAtLogin}
            note={SETTINGS_TEXTS.launchNote}
            checked={launchAtLogin}
            onToggle={() => void toggleLaunch()}
          />
          <SwitchRow
            label={SETTINGS_TEXTS.notifications}
            note={SETTINGS_TEXTS.notificationsNote}
            checked={props.chatNotifications}
            onToggle={() => void toggleNotifications()}
          />
        </section>

        {brisal?.authenticated && (
          <div className="settings-signout">
            <button
              ref={signOutButton}
              type="button"
              className="button"
              disabled={signingOut || providerBusy}
              onClick={() => {
                setDialogError("");
                setDialogOpen(true);
              }}
            >
              {SETTINGS_TEXTS.signOutButton}
            </button>
          </div>
        )}

        <SignOutDialog
          open={dialogOpen}
          running={signingOut}
          error={dialogError}
          close={closeDialog}
          confirm={() => void signOut()}
          returnFocus={signOutButton.current}
        />
      </div>
    </PageSurface>
  );
}

interface SignOutDialogProps {
  open: boolean;
  running: boolean;
  error: string;
  close: () => void;
  confirm: () => void;
  returnFocus: HTMLElement | null;
}

function SignOutDialog({ open, running, error, close, confirm, returnFocus }: SignOutDialogProps) {
  return (
    <Modal
      open={open}
      close={close}
      labelledBy="signout-title"
      closeOnBackdrop={!running}
      returnFocus={returnFocus}
      className="view-dialog"
      autoFocus={false}
      testId="signout-dialog"
    >
      <div className="schedule-form">
        <h2 id="signout-title" className="dialog-title">
          {SETTINGS_TEXTS.signOutTitle}
        </h2>
        <p className="dialog-text">{SETTINGS_TEXTS.signOutText}</p>
        {error && (
          <p className="dialog-alert" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-footer">
          <button type="button" className="button" autoFocus disabled={running} onClick={close}>
            {SETTINGS_TEXTS.cancel}
          </button>
          <button type="button" className="button primary danger" disabled={running} onClick={confirm}>
            {running ? SETTINGS_TEXTS.signingOut : SETTINGS_TEXTS.signOut}
          </button>
        </div>
      </div>
    </Modal>
  );
}
