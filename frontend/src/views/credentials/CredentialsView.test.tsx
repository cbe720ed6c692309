import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeTransport } from "../../bridge/fakeTransport";
import { setTransport } from "../../bridge/transport";
import type { CredentialLists, GrantedCredential, RuntimeStatus } from "../../client/records";
import { CredentialIcon } from "./CredentialIcon";
import { credentialChains, credentialLine, walletIds } from "./credentials";
import { sharedSignIn } from "../sharedSignInFixture";
import { CREDENTIALS_TEXTS, CredentialsView, type CredentialsViewProps } from "./CredentialsView";

const wallet = (
  id: string,
  name: string,
  chains: string[],
  address: string | null = `addr-${id}`,
  mode = "autonomous",
): GrantedCredential => ({
  credential: { id, name, credential_type: "wallet", provider: "p", metadata: { address, chains } },
  grant: { credential_id: id, approval_mode: mode as GrantedCredential["grant"]["approval_mode"] },
});
const card: GrantedCredential = {
  credential: {
    id: "k1",
    name: "Travel card",
    credential_type: "card",
    provider: "p",
    metadata: { brand: "visa", last4: "4242" },
  },
  grant: { credential_id: "k1", approval_mode: "iframe" },
};
const listing: CredentialLists = {
  credentials: [
    wallet("w1", "Main", ["solana-mainnet"]),
    wallet("w2", "Base", ["base", "ethereum"], "0xb", "always_approve"),
    card,
  ],
  ungranted: [
    { credential_id: "u1", name: "Spare", kind: "wallet", metadata: { address: null, chains: [] } },
    { credential_id: "u2", name: "Old card", kind: "card", metadata: { brand: null, last4: null } },
  ],
};
const brisal = (authenticated: boolean): RuntimeStatus => ({
  id: "brisal",
  label: "Brisal",
  installed: true,
  authenticated,
  version: "1",
  canSign: authenticated,
});

describe("credential lines and icons", () => {
  it.each<[string, unknown, string, string]>([
    ["wallet", { chains: ["Solana-mainnet"] }, "Solana", "solana"],
    ["wallet", { chains: ["base", "ethereum"] }, "EVM", "ethereum"],
    ["wallet", { chains: [] }, "Wallet", "layers"],
    ["wallet", { chains: "solana" }, "Wallet", "layers"],
    ["card", { brand: "visa", last4: "4242" }, "VISA ···· 4242", ""],
    ["card", { brand: null, last4: "" }, "Payment card", ""],
    ["secret", { encrypted: true }, "Encrypted · Brisal", ""],
    ["token", {}, "Encrypted · Brisal", ""],
  ])("%s %j", (kind, metadata, line, logo) => {
    expect(credentialLine(kind, metadata)).toBe(line);
    const { container } = render(<CredentialIcon kind={kind} chains={credentialChains(metadata)} />);
    if (logo) expect(container.querySelector(`[data-logo="${logo}"]`)).not.toBeNull();
  });

  it("wallet ids are the granted wallets', without repeats, sorted", () => {
    expect(
      walletIds({
        credentials: [wallet("b", "x", []), card, wallet("a", "y", []), wallet("b", "z", [])],
        ungranted: [],
      }),
    ).toEqual(["a", "b"]);
    expect(walletIds(null)).toEqual([]);
  });
});

let fake: FakeTransport;
let restore: () => void;
beforeEach(() => {
  fake = new FakeTransport()
    .answer("list_brisal_credentials", () => listing)
    .answer("get_brisal_portfolio", ({ input }) => {
      const address = (input as { address: string }).address;
      if (address === "0xb") throw "unavailable";
      return { total_usd: 1245.5, items: [] };
    })
    .answer("request_brisal_account_change", () => ({ manage_url: "https://example.invalid/manage" }))
    .answer("open_external_url", () => null);
  restore = setTransport(fake);
  // Inside the application the return from the browser waits for the window's focus.
  window.__IPC__ = {} as never;
});
afterEach(() => {
  delete window.__IPC__;
  restore();
});

function renderView(overrides: Partial<CredentialsViewProps> = {}) {
  const props: CredentialsViewProps = {
    brisal: brisal(true),
    record: vi.fn(),
    brisalSignIn: sharedSignIn(async () => [brisal(true)]).idle,
    onUseCredential: vi.fn(),
    onWalletAccessChanged: vi.fn(),
    ...overrides,
  };
  const view = render(<CredentialsView {...props} />);
  return { props, ...view };
}

describe("CredentialsView states", () => {
  it("loading, then the groups with amounts and badges", async () => {
    const pending = deferred<CredentialLists>();
    fake.answer("list_brisal_credentials", () => pending.promise);
    renderView();
    expect(screen.getByLabelText("Loading credentials")).toBeInTheDocument();
    await act(async () => pending.resolve(listing));
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "Wallets",
      "Cards",
      "Not shared",
    ]);
    const main = screen.getByRole("heading", { name: "Main" }).closest("li")!;
    await waitFor(() => expect(main).toHaveTextContent("Solana · $1,245.50"));
    expect(within(main).getByText("Automatic")).toBeInTheDocument();
    const base = screen.getByRole("heading", { name: "Base" }).closest("li")!;
    expect(base).toHaveTextContent("EVM");
    expect(base).not.toHaveTextContent("$");
    expect(within(base).getByText("Approval required")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Travel card" }).closest("li")).toHaveTextContent("VISA ···· 4242");
  });

  it("a null total shows $—", async () => {
    fake.answer("get_brisal_portfolio", () => ({ total_usd: null }));
    renderView();
    await waitFor(() =>
      expect(screen.getByRole("heading", { name: "Main" }).closest("li")).toHaveTextContent("Solana · $—"),
    );
  });

  it("empty", async () => {
    fake.answer("list_brisal_credentials", () => ({ credentials: [], ungranted: [] }));
    renderView();
    expect(await screen.findByText("No credentials yet")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "New wallet" }));
    expect(fake.callsOf("request_brisal_account_change")[0]).toEqual({
      input: { note: "Create a wallet for Brisal Desktop", create: [{ kind: "wallet" }] },
    });
  });

  it("error, recorded, keeping the listing held", async () => {
    const { props } = renderView();
    await screen.findByRole("heading", { name: "Main" });
    fake.answer("list_brisal_credentials", () => Promise.reject("Brisal data is unavailable"));
    await userEvent.click(screen.getByRole("button", { name: "Refresh credentials" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(CREDENTIALS_TEXTS.loadFailed);
    expect(screen.getByRole("heading", { name: "Main" })).toBeInTheDocument();
    expect(props.record).toHaveBeenCalledWith("error", "Credential load failed", "Brisal credentials were unavailable");
  });

  it("signed out: the connect card; sign-in loads; a sign-out drops the listing", async () => {
    fake.answer("signin_agent", () => null);
    const { props, rerender } = renderView({ brisal: brisal(false) });
    expect(screen.getByRole("heading", { name: "Connect Brisal" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "New credential" })).toBeNull();
    expect(fake.callsOf("list_brisal_credentials")).toHaveLength(0);
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await screen.findByRole("heading", { name: "Main" });
    expect(props.record).toHaveBeenCalledWith("brisal", "Brisal sign-in completed", "Account connection refreshed");
    rerender(<CredentialsView {...props} brisal={brisal(true)} />);
    expect(fake.callsOf("list_brisal_credentials")).toHaveLength(1);
    rerender(<CredentialsView {...props} brisal={brisal(false)} />);
    expect(screen.queryByRole("heading", { name: "Main" })).toBeNull();
    rerender(<CredentialsView {...props} brisal={brisal(true)} />);
    await screen.findByRole("heading", { name: "Main" });
  });
});

describe("account changes", () => {
  it("Share sends the one id; while it runs New and the other Share are disabled and its own reads Loading", async () => {
    const pending = deferred<{ manage_url: string }>();
    fake.answer("request_brisal_account_change", () => pending.promise);
    const { props } = renderView();
    await screen.findByRole("heading", { name: "Spare" });
    const [spare, old] = screen.getAllByRole("button", { name: /^Share / });
    expect(spare).toHaveAccessibleName("Share Spare");
    await userEvent.click(spare!);
    expect(fake.callsOf("request_brisal_account_change")[0]).toEqual({
      input: { note: "Give Brisal Desktop access to selected credentials", add: ["u1"] },
    });
    expect(spare).toHaveTextContent("Loading");
    expect(spare).toHaveAccessibleName("Loading Spare");
    expect(old).toBeDisabled();
    expect(screen.getByRole("button", { name: "New credential" })).toBeDisabled();
    await act(async () => pending.resolve({ manage_url: "https://example.invalid/share" }));
    expect(fake.callsOf("open_external_url")).toEqual([{ url: "https://example.invalid/share" }]);
    expect(props.record).toHaveBeenCalledWith("brisal", "Opened credential access", "Brisal Desktop access");
    expect(spare).toHaveTextContent("Share");
  });

  it.each<[string, CredentialLists, boolean]>([
    ["a wallet was shared", { ...listing, credentials: [...listing.credentials, wallet("u1", "Spare", [])] }, true],
    [
      "only a card was shared",
      { ...listing, credentials: [...listing.credentials, { ...card, credential: { ...card.credential, id: "k2" } }] },
      false,
    ],
  ])("returning to the window after %s", async (_name, after, changed) => {
    const { props } = renderView();
    await screen.findByRole("heading", { name: "Spare" });
    await userEvent.click(screen.getAllByRole("button", { name: /^Share / })[0]!);
    fake.answer("list_brisal_credentials", () => after);
    await act(async () => void fireEvent.focus(window));
    await waitFor(() => expect(fake.callsOf("list_brisal_credentials")).toHaveLength(2));
    await waitFor(() => expect(props.onWalletAccessChanged).toHaveBeenCalledTimes(changed ? 1 : 0));
    await act(async () => void fireEvent.focus(window));
    expect(fake.callsOf("list_brisal_credentials")).toHaveLength(2);
  });

  it("a missing link and a failed page fail with the fixed texts", async () => {
    fake.answer("request_brisal_account_change", () => ({}));
    renderView();
    await screen.findByRole("heading", { name: "Main" });
    await userEvent.click(screen.getByRole("button", { name: "New credential" }));
    expect(screen.getByRole("menu", { name: "Credential type" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("menuitem", { name: "New card" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("That card couldn’t be created. Try again.");
    fake.answer("request_brisal_account_change", () => ({ manage_url: "https://example.invalid" }));
    fake.answer("open_external_url", () => Promise.reject("refused"));
    await userEvent.click(screen.getAllByRole("button", { name: /^Share / })[0]!);
    expect(await screen.findByRole("alert")).toHaveTextContent("Credential access couldn’t be changed. Try again.");
  });

  it("a second request keeps its busy state when the first one ends", async () => {
    const first = deferred<{ manage_url: string }>();
    const second = deferred<{ manage_url: string }>();
    const answers = [first, second];
    fake.answer("request_brisal_account_change", () => answers.shift()!.promise);
    renderView();
    await screen.findByRole("heading", { name: "Main" });
    await userEvent.click(screen.getAllByRole("button", { name: /^Share / })[0]!);
    await userEvent.click(screen.getByRole("button", { name: "Actions for Main" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Manage access" }));
    await act(async () => first.resolve({ manage_url: "https://example.invalid/1" }));
    expect(screen.getByRole("button", { name: "New credential" })).toBeDisabled();
    await act(async () => second.resolve({ manage_url: "https://example.invalid/2" }));
    expect(screen.getByRole("button", { name: "New credential" })).toBeEnabled();
  });

  it("Use in chat passes the name and kind", async () => {
    const { props } = renderView();
    await screen.findByRole("heading", { name: "Travel card" });
    await userEvent.click(screen.getByRole("button", { name: "Actions for Travel card" }));
    await userEvent.click(screen.getByRole("menuitem", { name: "Use in chat" }));
    expect(props.onUseCredential).toHaveBeenCalledWith("Travel card", "card");
  });

  it("the New menu moves with the arrow keys, wraps, and Escape returns to its button", async () => {
    renderView();
    await screen.findByRole("heading", { name: "Main" });
    const button = screen.getByRole("button", { name: "New credential" });
    button.focus();
    await userEvent.keyboard("{Enter}");
    const items = screen.getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["New wallet", "New card", "New secret"]);
    expect(items[0]).toHaveFocus();
    await userEvent.keyboard("{ArrowUp}");
    expect(items[2]).toHaveFocus();
    await userEvent.keyboard("{Home}");
    expect(items[0]).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("the refresh button shows its check for 1600 ms after a successful refresh", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      renderView();
      await screen.findByRole("heading", { name: "Main" });
      fireEvent.click(screen.getByRole("button", { name: "Refresh credentials" }));
      expect(await screen.findByRole("button", { name: "Credentials checked" })).toBeInTheDocument();
      await act(async () => void vi.advanceTimersByTime(1600));
      expect(screen.getByRole("button", { name: "Refresh credentials" })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});
