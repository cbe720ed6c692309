// The credentials granted to this application and those not shared with it, with links to manage them.
import { Check, Ellipsis, MessageSquare, Plus, RefreshCw, Settings, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import {
  getBrisalPortfolio,
  listBrisalCredentials,
  openExternalUrl,
  requestBrisalAccountChange,
} from "../../bridge/commands";
import { hasBridge } from "../../bridge/transport";
import { EmptyState } from "../../kit/EmptyState";
import { LoadingIndicator } from "../../kit/LoadingIndicator";
import type { CredentialLists, CredentialType, GrantedCredential, RuntimeStatus } from "../../client/records";
import { useMenuController } from "../../frame/useMenuController";
import { startWindowDrag } from "../../kit/windowDrag";
import { MenuItem } from "../../kit/MenuItem";
import type { RecordActivity, SharedSignIn } from "../types";
import { CredentialIcon } from "./CredentialIcon";
import {
  busyKey,
  changeActivity,
  changeFailure,
  changeRequest,
  credentialChains,
  credentialKind,
  credentialLine,
  CREDENTIAL_KINDS,
  kindName,
  portfolioText,
  sameIds,
  walletAddress,
  walletIds,
  type AccountChange,
  type CredentialKind,
} from "./credentials";
import "../views.css";

export const CREDENTIALS_TEXTS = {
  title: "Credentials",
  create: "New credential",
  newButton: "New",
  typeMenu: "Credential type",
  refresh: "Refresh credentials",
  checked: "Credentials checked",
  checkedTip: "Checked",
  connectTitle: "Connect Brisal",
  signIn: "Sign in",
  cancel: "Cancel",
  loadingButton: "Loading",
  loadFailed: "Credentials couldn’t be loaded. Try again.",
  signInFailed: "Brisal sign-in wasn’t completed. Try again.",
  loading: "Loading credentials",
  notShared: "Not shared",
  emptyTitle: "No credentials yet",
  emptyText: "Create a wallet, card, or secret in Brisal.",
  newWallet: "New wallet",
  automatic: "Automatic",
  approval: "Approval required",
  use: "Use in chat",
  manage: "Manage access",
  share: "Share",
} as const;

/** How long the refresh button shows its check mark after a successful refresh. */
export const CHECKED_MS = 1600;

export interface CredentialsViewProps {
  /** The product's runtime entry, or null when the probe has none. */
  brisal: RuntimeStatus | null;
  record: RecordActivity;
  /** The product sign-in, shared with the other views: one started elsewhere shows here while it runs. */
  brisalSignIn: SharedSignIn;
  onUseCredential: (name: string, kind: CredentialType | string) => void;
  onWalletAccessChanged: () => void;
}

export function CredentialsView({
  brisal,
  record,
  brisalSignIn,
  onUseCredential,
  onWalletAccessChanged,
}: CredentialsViewProps) {
  const authenticated = brisal?.authenticated === true;
  const [listing, setListing] = useState<CredentialLists | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const [checked, setChecked] = useState(false);
  const [busy, setBusy] = useState("");
  const [newOpen, setNewOpen] = useState(false);
  const [totals, setTotals] = useState<Record<string, number | null>>({});
  const menu = useMenuController();
  const mounted = useRef(true);
  const generation = useRef(0);
  const loadedSinceReset = useRef(false);
  const awaitingReturn = useRef<string[] | null>(null);
  const listingRef = useRef<CredentialLists | null>(null);
  const requestToken = useRef(0);
  const checkedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const newButton = useRef<HTMLButtonElement>(null);
  const newMenu = useRef<HTMLDivElement>(null);
  const openedByKeyboard = useRef(false);

  const signInButton = useRef<HTMLButtonElement>(null);
  const focusSignIn = useRef(false);
  const signingIn = brisalSignIn.running;

  useEffect(() => {
    mounted.current = true;
    // A sign-in that runs on from an earlier display: its failure shows here too.
    brisalSignIn.outcome()?.then((outcome) => {
      if (outcome === "failed" && mounted.current) setError(CREDENTIALS_TEXTS.signInFailed);
    });
    return () => {
      mounted.current = false;
      clearTimeout(checkedTimer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // After a cancel the enabled "Sign in" takes the focus the gone "Cancel" had.
  useEffect(() => {
    if (signingIn || !focusSignIn.current) return;
    focusSignIn.current = false;
    signInButton.current?.focus();
  }, [signingIn]);

  const fetchTotals = useCallback((list: CredentialLists) => {
    const current = ++generation.current;
    setTotals({});
    for (const { credential } of list.credentials) {
      const address = credential.credential_type === "wallet" ? walletAddress(credential.metadata) : null;
      if (!address) continue;
      getBrisalPortfolio(address).then(
        (total) => {
          if (mounted.current && generation.current === current)
            setTotals((map) => ({ ...map, [credential.id]: total }));
        },
        () => {},
      );
    }
  }, []);

  const load = useCallback(async (): Promise<CredentialLists | null> => {
    loadedSinceReset.current = true;
    setLoading(true);
    setError("");
    try {
      const list = await listBrisalCredentials();
      if (!mounted.current) return null;
      listingRef.current = list;
      setListing(list);
      fetchTotals(list);
      return list;
    } catch {
      if (mounted.current) setError(CREDENTIALS_TEXTS.loadFailed);
      record("error", "Credential load failed", "Brisal credentials were unavailable");
      return null;
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [fetchTotals, record]);

  useEffect(() => {
    if (authenticated) {
      if (!loadedSinceReset.current) void load();
      return;
    }
    // Signed out: drop what was shown, and void the answers still under way.
    loadedSinceReset.current = false;
    generation.current += 1;
    listingRef.current = null;
    setListing(null);
    setTotals({});
  }, [authenticated, load]);

  const returnFromBrowser = useCallback(async () => {
    const remembered = awaitingReturn.current;
    if (remembered === null) return;
    awaitingReturn.current = null;
    if (!authenticated) return;
    const list = await load();
    if (list && !sameIds(walletIds(list), remembered)) onWalletAccessChanged();
  }, [authenticated, load, onWalletAccessChanged]);

  useEffect(() => {
    const onFocus = () => void returnFromBrowser();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [returnFromBrowser]);

  async function requestChange(change: AccountChange) {
    setNewOpen(false);
    const token = ++requestToken.current;
    setBusy(busyKey(change));
    setError("");
    try {
      const url = await requestBrisalAccountChange(changeRequest(change));
      if (typeof url !== "string" || url === "") throw new Error("no manage link");
      awaitingReturn.current = walletIds(listingRef.current);
      await openExternalUrl(url);
      record("brisal", changeActivity(change), "Brisal Desktop access");
      // Without the application there is no browser round trip to wait for.
      if (!hasBridge()) void returnFromBrowser();
    } catch {
      if (mounted.current) setError(changeFailure(change));
    } finally {
      // A later request owns the busy key now; only its own end clears it.
      if (mounted.current && requestToken.current === token) setBusy("");
    }
  }

  async function signIn() {
    const running = brisalSignIn.start();
    if (!running) return;
    setError("");
    const outcome = await running;
    if (outcome === "done") {
      record("brisal", "Brisal sign-in completed", "Account connection refreshed");
      if (mounted.current) await load();
    } else if (outcome === "failed") {
      if (mounted.current) setError(CREDENTIALS_TEXTS.signInFailed);
      record("error", "Brisal sign-in failed", "Account connection was not completed");
    }
  }

  function cancelSignIn() {
    focusSignIn.current = true;
    setError("");
    brisalSignIn.cancel();
  }

  async function refreshList() {
    const list = await load();
    if (!list || !mounted.current) return;
    clearTimeout(checkedTimer.current);
    setChecked(true);
    checkedTimer.current = setTimeout(() => setChecked(false), CHECKED_MS);
  }

  // The New menu: wrapping arrows, Home and End; Escape gives the focus back to its button.
  useEffect(() => {
    if (!newOpen) return;
    if (openedByKeyboard.current) newMenu.current?.querySelector<HTMLElement>("[role='menuitem']")?.focus();
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!newMenu.current?.contains(target) && !newButton.current?.contains(target)) setNewOpen(false);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [newOpen]);

  function onNewMenuKey(event: KeyboardEvent<HTMLDivElement>) {
    const items = Array.from(newMenu.current?.querySelectorAll<HTMLElement>("[role='menuitem']") ?? []);
    const index = items.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = (index + 1) % items.length;
    else if (event.key === "ArrowUp") next = (index - 1 + items.length) % items.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = items.length - 1;
    else if (event.key === "Escape") {
      event.preventDefault();
      setNewOpen(false);
      newButton.current?.focus();
      return;
    }
    if (next === null) return;
    event.preventDefault();
    items[next]?.focus();
  }

  const requestRuns = busy !== "";
  const header = (
    <header className="page-surface-header" onPointerDown={startWindowDrag}>
      <div className="page-surface-titles">
        <h1>{CREDENTIALS_TEXTS.title}</h1>
      </div>
      {authenticated && (
        <div className="page-surface-action credentials-actions">
          <div className="view-menu-anchor">
            <button
              ref={newButton}
              type="button"
              className="button"
              aria-label={CREDENTIALS_TEXTS.create}
              aria-haspopup="menu"
              aria-expanded={newOpen}
              disabled={requestRuns}
              onClick={(event) => {
                openedByKeyboard.current = event.detail === 0;
                setNewOpen((open) => !open);
              }}
            >
              <Plus size={14} aria-hidden />
              {CREDENTIALS_TEXTS.newButton}
            </button>
            {newOpen && (
              <div
                ref={newMenu}
                role="menu"
                aria-label={CREDENTIALS_TEXTS.typeMenu}
                className="view-menu"
                onKeyDown={onNewMenuKey}
              >
                {CREDENTIAL_KINDS.map((kind) => (
                  <button
                    key={kind}
                    type="button"
                    role="menuitem"
                    className="view-menu-item"
                    onClick={() => void requestChange({ kind: "create", credentialKind: kind })}
                  >
                    <CredentialIcon kind={kind} chains={[]} />
                    New {kindName(kind).toLowerCase()}
                  </button>
                ))}
              </div>
            )}
          </div>
          <button
            type="button"
            className={loading ? "icon-button turning" : "icon-button"}
            aria-label={checked ? CREDENTIALS_TEXTS.checked : CREDENTIALS_TEXTS.refresh}
            title={checked ? CREDENTIALS_TEXTS.checkedTip : CREDENTIALS_TEXTS.refresh}
            disabled={loading}
            onClick={() => void refreshList()}
          >
            {checked ? <Check size={16} aria-hidden /> : <RefreshCw size={16} aria-hidden />}
          </button>
        </div>
      )}
    </header>
  );

  const granted = (kind: CredentialKind) =>
    (listing?.credentials ?? []).filter((item) => credentialKind(item.credential.credential_type) === kind);

  function grantedRow({ credential, grant }: GrantedCredential) {
    const chains = credentialChains(credential.metadata);
    const total =
      credential.credential_type === "wallet" && credential.id in totals ? totals[credential.id]! : undefined;
    const autonomous = grant.approval_mode === "autonomous";
    const menuId = `credential:${credential.id}`;
    return (
      <li key={credential.id} className="credential-row">
        <CredentialIcon kind={credential.credential_type} chains={chains} />
        <div className="view-row-text">
          <h3 className="credential-name">{credential.name}</h3>
          <span>
            {credentialLine(credential.credential_type, credential.metadata)}
            {total !== undefined && ` · ${portfolioText(total)}`}
          </span>
        </div>
        <span className={`approval-pill mode-${grant.approval_mode}`}>
          {autonomous ? CREDENTIALS_TEXTS.automatic : CREDENTIALS_TEXTS.approval}
        </span>
        <div className="view-menu-anchor">
          <button
            type="button"
            className="icon-button"
            aria-label={`Actions for ${credential.name}`}
            aria-haspopup="menu"
            aria-expanded={menu.openId === menuId}
            onClick={(event) => menu.toggleMenu(menuId, event.currentTarget)}
          >
            <Ellipsis size={14} aria-hidden />
          </button>
          {menu.openId === menuId && (
            <div ref={menu.setMenu} role="menu" aria-label={`Actions for ${credential.name}`} className="view-menu">
              <MenuItem
                icon={MessageSquare}
                label={CREDENTIALS_TEXTS.use}
                onSelect={() => {
                  menu.closeMenu();
                  onUseCredential(credential.name, credential.credential_type);
                }}
              />
              <MenuItem
                icon={Settings}
                label={CREDENTIALS_TEXTS.manage}
                onSelect={() => {
                  menu.closeMenu();
                  void requestChange({ kind: "manage" });
                }}
              />
            </div>
          )}
        </div>
      </li>
    );
  }

  let listContent = null;
  if (listing) {
    const hasAny = listing.credentials.length > 0 || listing.ungranted.length > 0;
    listContent = (
      <>
        {CREDENTIAL_KINDS.map((kind) => {
          const items = granted(kind);
          if (items.length === 0) return null;
          return (
            <section key={kind} className="credential-group" aria-label={`${kindName(kind)}s`}>
              <h2>{kindName(kind)}s</h2>
              <ul className="view-list">{items.map(grantedRow)}</ul>
            </section>
          );
        })}
        {listing.ungranted.length > 0 && (
          <section className="credential-group" aria-label={CREDENTIALS_TEXTS.notShared}>
            <h2>{CREDENTIALS_TEXTS.notShared}</h2>
            <ul className="view-list">
              {listing.ungranted.map((item) => (
                <li key={item.credential_id} className="credential-row">
                  <CredentialIcon kind={item.kind} chains={credentialChains(item.metadata)} />
                  <div className="view-row-text">
                    <h3 className="credential-name">{item.name}</h3>
                    <span>{credentialLine(item.kind, item.metadata)}</span>
                  </div>
                  <button
                    type="button"
                    className="button small"
                    disabled={requestRuns}
                    aria-label={`${busy === item.credential_id ? CREDENTIALS_TEXTS.loadingButton : CREDENTIALS_TEXTS.share} ${item.name}`}
                    onClick={() => void requestChange({ kind: "share", ids: [item.credential_id] })}
                  >
                    {busy === item.credential_id ? CREDENTIALS_TEXTS.loadingButton : CREDENTIALS_TEXTS.share}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
        {!hasAny && (
          <EmptyState
            compact
            icon={ShieldCheck}
            title={CREDENTIALS_TEXTS.emptyTitle}
            description={CREDENTIALS_TEXTS.emptyText}
            action={{
              label: requestRuns ? CREDENTIALS_TEXTS.loadingButton : CREDENTIALS_TEXTS.newWallet,
              disabled: requestRuns,
              onClick: () => void requestChange({ kind: "create", credentialKind: "wallet" }),
            }}
          />
        )}
      </>
    );
  } else if (loading && authenticated) {
    listContent = <LoadingIndicator ariaLabel={CREDENTIALS_TEXTS.loading} />;
  }

  return (
    <section className="page-surface credentials-view" data-testid="page-surface">
      {header}
      <div className="page-surface-content">
        <div className="view-body" data-testid="credentials-view">
          {!authenticated && (
            <div className="connect-card">
              <h2>{CREDENTIALS_TEXTS.connectTitle}</h2>
              <div className="connect-actions">
                {signingIn && (
                  <button type="button" className="button secondary" onClick={cancelSignIn}>
                    {CREDENTIALS_TEXTS.cancel}
                  </button>
                )}
                <button
                  ref={signInButton}
                  type="button"
                  className="button"
                  disabled={loading || signingIn}
                  onClick={() => void signIn()}
                >
                  {loading || signingIn ? CREDENTIALS_TEXTS.loadingButton : CREDENTIALS_TEXTS.signIn}
                </button>
              </div>
            </div>
          )}
          {error && (
            <p className="view-error" role="alert">
              {error}
            </p>
          )}
          {listContent}
        </div>
      </div>
    </section>
  );
}
