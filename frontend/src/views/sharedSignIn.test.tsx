// The product sign-in of Settings and Credentials: one attempt shared by both, shown while it runs in whichever
// view is drawn, with its Cancel.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeTransport, type Deferred } from "../bridge/fakeTransport";
import { setTransport } from "../bridge/transport";
import type { RuntimeStatus } from "../client/records";
import { sharedSignIn } from "./sharedSignInFixture";
import { CREDENTIALS_TEXTS, CredentialsView } from "./credentials/CredentialsView";
import { SETTINGS_TEXTS, SettingsView } from "./settings/SettingsView";
import type { RecordActivity, SharedSignIn } from "./types";

const signedOut: RuntimeStatus[] = [
  { id: "brisal", label: "Brisal", installed: true, authenticated: false, version: "1", canSign: false },
];

interface ViewCase {
  name: string;
  /** The sign-in button's text while an attempt runs. */
  running: string;
  failed: string;
  draw(signIn: SharedSignIn, record: RecordActivity): ReactElement;
}

const VIEWS: ViewCase[] = [
  {
    name: "Settings",
    running: SETTINGS_TEXTS.signingIn,
    failed: SETTINGS_TEXTS.signInFailed,
    draw: (signIn, record) => (
      <SettingsView
        signOutBrisal={async () => {}}
        updater={{
          state: { state: "idle", checked: false },
          check: async () => {},
          install: async () => {},
          restart: async () => {},
        }}
        openAutomations={() => {}}
        checking={false}
        failed={false}
        refresh={async () => signedOut}
        runtimes={signedOut}
        record={record}
        openSignIn={() => {}}
        brisalSignIn={signIn}
        help={() => {}}
        chatNotifications={false}
        updateChatNotifications={async () => {}}
        onSignedOut={() => {}}
      />
    ),
  },
  {
    name: "Credentials",
    running: CREDENTIALS_TEXTS.loadingButton,
    failed: CREDENTIALS_TEXTS.signInFailed,
    draw: (signIn, record) => (
      <CredentialsView
        brisal={signedOut[0]!}
        record={record}
        brisalSignIn={signIn}
        onUseCredential={() => {}}
        onWalletAccessChanged={() => {}}
      />
    ),
  },
];
const [settings, credentials] = VIEWS as [ViewCase, ViewCase];

let fake: FakeTransport;
let restore: () => void;
let attempt: Deferred<null>;
beforeEach(() => {
  attempt = deferred<null>();
  fake = new FakeTransport()
    .answer("get_launch_at_login", () => false)
    .answer("signin_agent", () => attempt.promise)
    .answer("cancel_agent_signin", () => {
      attempt.reject("Sign-in was cancelled.");
      return null;
    });
  restore = setTransport(fake);
});
afterEach(() => restore());

function setup() {
  const shared = sharedSignIn(async () => signedOut);
  const record = vi.fn();
  const show = (view: ViewCase) => render(<shared.Connected view={(signIn) => view.draw(signIn, record)} />);
  return { record, show };
}

const signInButton = (text: string) => screen.getByRole("button", { name: text });

describe.each(VIEWS)("the product sign-in in $name", (view) => {
  it("shows a running attempt with its Cancel, also after leaving and coming back; Cancel ends it", async () => {
    const { record, show } = setup();
    const first = show(view);
    await userEvent.click(signInButton("Sign in"));
    expect(signInButton(view.running)).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeEnabled();
    first.unmount();

    show(view);
    expect(signInButton(view.running)).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
    expect(fake.callsOf("signin_agent")).toHaveLength(1);

    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(fake.callsOf("cancel_agent_signin")).toEqual([{ backend: "brisal" }]);
    await waitFor(() => expect(signInButton("Sign in")).toHaveFocus());
    expect(signInButton("Sign in")).toBeEnabled();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    // The cancelled command's refusal is no failure.
    await act(async () => {});
    expect(screen.queryByText(view.failed)).toBeNull();
    expect(record).not.toHaveBeenCalled();
  });
});

describe.each([
  [settings, credentials],
  [credentials, settings],
])("a sign-in started in $name", (from, to) => {
  it(`runs on in ${to.name}, which shows its failure`, async () => {
    const { record, show } = setup();
    const first = show(from);
    await userEvent.click(signInButton("Sign in"));
    first.unmount();
    show(to);
    expect(signInButton(to.running)).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeEnabled();

    await act(async () => attempt.reject("Sign-in timed out. Try again."));
    expect(await screen.findByText(to.failed)).toBeInTheDocument();
    expect(signInButton("Sign in")).toBeEnabled();
    expect(record.mock.calls).toEqual([["error", "Brisal sign-in failed", "Account connection was not completed"]]);
  });
});
