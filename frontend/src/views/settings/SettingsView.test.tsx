import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeTransport } from "../../bridge/fakeTransport";
import { setTransport } from "../../bridge/transport";
import type { RuntimeStatus, UpdateProgress } from "../../client/records";
import { sharedSignIn } from "../sharedSignInFixture";
import { SETTINGS_TEXTS, SettingsView, type SettingsViewProps } from "./SettingsView";
import { APP_VERSION, updatesRowContent } from "./UpdatesRow";

const entry = (
  id: RuntimeStatus["id"],
  installed: boolean,
  authenticated: boolean,
  canSign?: boolean,
): RuntimeStatus => ({
  id,
  label: id === "claude" ? "Claude" : id === "codex" ? "ChatGPT" : "Brisal",
  installed,
  authenticated,
  version: "1",
  ...(canSign === undefined ? {} : { canSign }),
});
const signedInAll = [entry("brisal", true, true, true), entry("claude", true, true), entry("codex", true, false)];

let fake: FakeTransport;
let restore: () => void;
beforeEach(() => {
  fake = new FakeTransport().answer("get_launch_at_login", () => false).answer("set_launch_at_login", () => null);
  restore = setTransport(fake);
});
afterEach(() => restore());

function renderView(overrides: Partial<SettingsViewProps> = {}) {
  const props: SettingsViewProps = {
    signOutBrisal: vi.fn(async () => {}),
    updater: {
      state: { state: "idle", checked: false },
      check: vi.fn(async () => {}),
      install: vi.fn(async () => {}),
      restart: vi.fn(async () => {}),
    },
    openAutomations: vi.fn(),
    checking: false,
    failed: false,
    refresh: vi.fn(async () => signedInAll),
    runtimes: signedInAll,
    record: vi.fn(),
    openSignIn: vi.fn(),
    brisalSignIn: sharedSignIn(async () => signedInAll).idle,
    help: vi.fn(),
    chatNotifications: false,
    updateChatNotifications: vi.fn(async () => {}),
    onSignedOut: vi.fn(),
    ...overrides,
  };
  const view = render(<SettingsView {...props} />);
  return { props, ...view };
}

const providerStatus = (id: string) => within(screen.getByTestId(`provider-${id}`));

describe("SettingsView", () => {
  it("probes and reads launch at login on display", async () => {
    fake.answer("get_launch_at_login", () => true);
    const { props } = renderView();
    await waitFor(() => expect(screen.getByRole("switch", { name: "Launch at login" })).toBeChecked());
    expect(props.refresh).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Connected")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Get help" }));
    expect(props.help).toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Manage" }));
    expect(props.openAutomations).toHaveBeenCalled();
  });

  it("a failed refresh offers Try again, which runs both again", async () => {
    let fail = true;
    const { props } = renderView({ refresh: vi.fn(async () => (fail ? Promise.reject("x") : signedInAll)) });
    expect(await screen.findByRole("alert")).toHaveTextContent(SETTINGS_TEXTS.refreshFailed);
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(props.refresh).toHaveBeenCalledTimes(2);
    expect(fake.callsOf("get_launch_at_login")).toHaveLength(2);
  });

  it.each<[string, Partial<SettingsViewProps>, string, string, string | null]>([
    ["checking", { checking: true }, "claude", SETTINGS_TEXTS.checking, "Sign out of Claude"],
    [
      "failed probe, even when signed in before",
      { failed: true },
      "claude",
      SETTINGS_TEXTS.checkFailed,
      "Retry Claude",
    ],
    ["signed in", {}, "claude", SETTINGS_TEXTS.signedIn, "Sign out of Claude"],
    ["signed out", {}, "codex", SETTINGS_TEXTS.signedOut, "Sign in to ChatGPT"],
    [
      "not installed",
      { runtimes: [entry("brisal", true, true), entry("codex", false, false)] },
      "codex",
      SETTINGS_TEXTS.unavailable,
      null,
    ],
  ])("provider row: %s", async (_name, overrides, id, status, button) => {
    renderView(overrides);
    await waitFor(() => expect(providerStatus(id).getByText(status)).toBeInTheDocument());
    const buttons = providerStatus(id).queryAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual(button ? [button] : []);
    if (overrides.checking) expect(buttons[0]).toBeDisabled();
  });

  it("announces a provider's status only when a probe changes it", async () => {
    const { props, rerender } = renderView();
    const changes = screen.getByTestId("provider-status-changes");
    expect(changes).toHaveAttribute("role", "status");
    // The background probe: checking, then the same answer.
    rerender(<SettingsView {...props} checking />);
    rerender(<SettingsView {...props} checking={false} />);
    expect(changes).toHaveTextContent(/^$/);
    expect(providerStatus("claude").getByText(SETTINGS_TEXTS.signedIn)).not.toHaveAttribute("aria-live");
    const claudeOut = [entry("brisal", true, true, true), entry("claude", true, false), entry("codex", true, false)];
    rerender(<SettingsView {...props} runtimes={claudeOut} />);
    expect(changes).toHaveTextContent("Claude: Signed out");
    rerender(<SettingsView {...props} failed />);
    expect(changes).toHaveTextContent("Claude: Couldn’t check sign-in. ChatGPT: Couldn’t check sign-in");
  });

  it.each<[string, () => Promise<RuntimeStatus[]>, string]>([
    [
      "fails again",
      () => Promise.reject("probe failed"),
      "Claude: Couldn’t check sign-in. ChatGPT: Couldn’t check sign-in",
    ],
    ["succeeds", async () => signedInAll, "Claude: Signed in. ChatGPT: Signed out"],
  ])("Retry announces the probe's outcome when it %s, each time", async (_name, probe, text) => {
    const refresh = vi.fn(async () => signedInAll);
    renderView({ failed: true, refresh });
    await waitFor(() => expect(refresh).toHaveBeenCalledTimes(1));
    refresh.mockImplementation(probe);
    const changes = screen.getByTestId("provider-status-changes");
    expect(changes).toHaveTextContent(/^$/);
    await userEvent.click(screen.getByRole("button", { name: "Retry Claude" }));
    await waitFor(() => expect(changes).toHaveTextContent(text));
    // The same outcome again is drawn anew, so that it is read again.
    const first = changes.firstElementChild;
    await userEvent.click(screen.getByRole("button", { name: "Retry ChatGPT" }));
    await waitFor(() => expect(changes.firstElementChild).not.toBe(first));
    expect(changes).toHaveTextContent(text);
  });

  it("after a Retry that succeeds, focus goes to the row's new control, not to the page", async () => {
    const refresh = vi.fn(async () => signedInAll);
    const { props, rerender } = renderView({ failed: true, refresh });
    await waitFor(() => expect(refresh).toHaveBeenCalledTimes(1));
    await userEvent.click(screen.getByRole("button", { name: "Retry ChatGPT" }));
    await waitFor(() => expect(refresh).toHaveBeenCalledTimes(2));
    rerender(<SettingsView {...props} failed={false} />);
    await waitFor(() => expect(document.activeElement).not.toBe(document.body));
    expect(providerStatus("codex").getByRole("button")).toHaveFocus();
  });

  it("launch at login flips only after the backend accepted it", async () => {
    renderView();
    const toggle = screen.getByRole("switch", { name: "Launch at login" });
    await waitFor(() => expect(fake.callsOf("get_launch_at_login")).toHaveLength(1));
    await userEvent.click(toggle);
    expect(fake.callsOf("set_launch_at_login")).toEqual([{ enabled: true }]);
    expect(toggle).toBeChecked();
    fake.answer("set_launch_at_login", () => Promise.reject("autostart: denied"));
    await userEvent.click(toggle);
    expect(await screen.findByRole("alert")).toHaveTextContent(SETTINGS_TEXTS.launchFailed);
    expect(toggle).toBeChecked();
  });

  it("launch at login keeps a change made while the first reading was on its way", async () => {
    const probe = deferred<RuntimeStatus[]>();
    renderView({ refresh: vi.fn(() => probe.promise) });
    const toggle = screen.getByRole("switch", { name: "Launch at login" });
    await userEvent.click(toggle);
    expect(toggle).toBeChecked();
    await act(async () => probe.resolve(signedInAll));
    expect(toggle).toBeChecked();
  });

  it("notifications: switching asks the controller; a refusal shows the permission text", async () => {
    const updateChatNotifications = vi.fn(async () => Promise.reject("Notifications need permission"));
    renderView({ updateChatNotifications });
    await userEvent.click(screen.getByRole("switch", { name: "Conversation notifications" }));
    expect(updateChatNotifications).toHaveBeenCalledWith(true);
    expect(await screen.findByRole("alert")).toHaveTextContent(SETTINGS_TEXTS.notificationsFailed);
    expect(screen.getByRole("switch", { name: "Conversation notifications" })).not.toBeChecked();
  });

  it.each([
    ["succeeds", true, "Brisal sign-in completed"],
    ["fails", false, "Brisal sign-in failed"],
  ])("product sign-in %s", async (_name, succeeds, title) => {
    const signedOut = [entry("brisal", true, false), entry("claude", true, true)];
    fake.answer("signin_agent", () => null);
    const refresh = vi.fn(async () => (succeeds ? signedInAll : signedOut));
    const { props } = renderView({ runtimes: signedOut, refresh, brisalSignIn: sharedSignIn(refresh).idle });
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() =>
      expect(props.record).toHaveBeenCalledWith(succeeds ? "brisal" : "error", title, expect.any(String)),
    );
    if (!succeeds) expect(screen.getByRole("alert")).toHaveTextContent(SETTINGS_TEXTS.signInFailed);
  });

  it("shows Unavailable for a product that is not installed", () => {
    renderView({ runtimes: [entry("brisal", false, false)] });
    expect(screen.getAllByText("Unavailable")).toHaveLength(1);
    expect(screen.queryByRole("button", { name: "Sign out of Brisal" })).toBeNull();
  });
});

describe("sign-out dialog", () => {
  it("succeeds only when the product reports signed out afterwards", async () => {
    const after = deferred<RuntimeStatus[]>();
    const refresh = vi.fn(async () => signedInAll);
    const { props } = renderView({ refresh });
    await waitFor(() => expect(refresh).toHaveBeenCalled());
    const opener = screen.getByRole("button", { name: "Sign out of Brisal" });
    await userEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Sign out of Brisal?" });
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();

    // Still signing-ready afterwards: a failure, and the dialog stays.
    await userEvent.click(within(dialog).getByRole("button", { name: "Sign out" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent(SETTINGS_TEXTS.stillConnected);

    refresh.mockImplementation(() => after.promise);
    await userEvent.click(within(dialog).getByRole("button", { name: "Sign out" }));
    expect(within(dialog).getByRole("button", { name: "Signing out…" })).toBeDisabled();
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await act(async () => after.resolve([entry("brisal", true, false), entry("claude", true, true)]));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(props.signOutBrisal).toHaveBeenCalledTimes(2);
    expect(props.record).toHaveBeenCalledWith("brisal", "Signed out of Brisal", "Local credentials removed");
    expect(props.onSignedOut).toHaveBeenCalled();
  });

  it("a failed command keeps the dialog with its text; Cancel closes and returns focus", async () => {
    renderView({ signOutBrisal: () => Promise.reject("logout failed") });
    const opener = screen.getByRole("button", { name: "Sign out of Brisal" });
    await userEvent.click(opener);
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(await screen.findByText(SETTINGS_TEXTS.stillConnected)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opener).toHaveFocus();
  });
});

describe("updates row", () => {
  it("pins the version to the page's package", () => {
    const pkg = JSON.parse(readFileSync(`${process.cwd()}/package.json`, "utf8"));
    expect(APP_VERSION).toBe(pkg.version);
  });

  it.each<[UpdateProgress, string, string, string | null]>([
    [{ state: "error", stage: "restart" }, "Restart to finish updating", "Restart", "restart"],
    [{ state: "error", stage: "check" }, "Couldn’t check for updates", "Retry", "check"],
    [{ state: "error", stage: "install" }, "Couldn’t update. Try again.", "Retry", "check"],
    [{ state: "available", version: "0.2.0" }, "0.2.0 available", "Update", "install"],
    [{ state: "checking" }, "Checking", "Check for updates", null],
    [{ state: "downloading", downloaded: 1, total: 2 }, "Installing", "Check for updates", null],
    [{ state: "ready" }, "Installing", "Check for updates", null],
    [{ state: "idle", checked: true }, "Up to date", "Check for updates", "check"],
    [{ state: "idle", checked: false }, "Version 0.1.24", "Check for updates", "check"],
  ])("%j", (state, status, button, action) => {
    expect(updatesRowContent(state)).toEqual({ status, button, action });
  });

  it("announces a failed update with its reason", () => {
    const updater = (state: UpdateProgress) => ({ state, check: vi.fn(), install: vi.fn(), restart: vi.fn() });
    const { props, rerender } = renderView({ updater: updater({ state: "checking" }) });
    const region = screen.getByTestId("updates-announcement");
    expect(region).toHaveAttribute("role", "status");
    expect(region).toHaveTextContent("Checking");
    const reason = "download the update: the transfer stalled";
    rerender(<SettingsView {...props} updater={updater({ state: "error", stage: "install", reason })} />);
    expect(region).toHaveTextContent(`Couldn’t update. Try again.${reason}`);
  });

  it.each<[UpdateProgress, string]>([
    [
      { state: "error", stage: "check", reason: "Brisal can’t update itself in /home/u/bin: …" },
      "Couldn’t check for updates",
    ],
    [
      { state: "error", stage: "install", reason: "download the update: the transfer stalled" },
      "Couldn’t update. Try again.",
    ],
  ])("shows why an update failed: %j", (state, status) => {
    expect(updatesRowContent(state)).toEqual({
      status,
      button: "Retry",
      action: "check",
      reason: state.state === "error" ? state.reason : "",
    });
  });
});
