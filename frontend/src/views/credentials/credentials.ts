// Pure rules of the Credentials view.
import type { CredentialLists, CredentialMetadata } from "../../client/records";

export const CREDENTIAL_KINDS = ["wallet", "card", "secret"] as const;
export type CredentialKind = (typeof CREDENTIAL_KINDS)[number];

/** "wallet", "card", or "secret" for any other kind. */
export const credentialKind = (kind: string): CredentialKind =>
  kind === "wallet" || kind === "card" ? kind : "secret";

export const kindName = (kind: string) => ({ wallet: "Wallet", card: "Card", secret: "Secret" })[credentialKind(kind)];

const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};

/** The text items of `metadata.chains`. */
export function credentialChains(metadata: CredentialMetadata | unknown): string[] {
  const chains = record(metadata).chains;
  return Array.isArray(chains) ? chains.filter((chain): chain is string => typeof chain === "string") : [];
}

export const isSolana = (chains: string[]) => chains.some((chain) => chain.toLowerCase().startsWith("solana"));

/** The second line of a credential row. */
export function credentialLine(kind: string, metadata: CredentialMetadata | unknown): string {
  if (kind === "wallet") {
    const chains = credentialChains(metadata);
    return isSolana(chains) ? "Solana" : chains.length > 0 ? "EVM" : "Wallet";
  }
  if (kind === "card") {
    const { brand, last4 } = record(metadata);
    const parts = [
      typeof brand === "string" ? brand.toUpperCase() : "",
      typeof last4 === "string" && last4 !== "" ? `···· ${last4}` : "",
    ];
    const line = parts.filter((part) => part !== "").join(" ");
    return line === "" ? "Payment card" : line;
  }
  return "Encrypted · Brisal";
}

/** The granted wallets' ids, without repeats, sorted. */
export function walletIds(listing: CredentialLists | null): string[] {
  if (!listing) return [];
  const ids = listing.credentials
    .filter((item) => item.credential.credential_type === "wallet")
    .map((item) => item.credential.id);
  return [...new Set(ids)].sort();
}

export const sameIds = (a: string[], b: string[]) => a.length === b.length && a.every((id, index) => id === b[index]);

/** A wallet's address when it is a non-empty text. */
export function walletAddress(metadata: CredentialMetadata | unknown): string | null {
  const address = record(metadata).address;
  return typeof address === "string" && address !== "" ? address : null;
}

const usd = () =>
  new Intl.NumberFormat(undefined, {
    style: "currency",
    currency: "USD",
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  });

/** A portfolio entry as shown after the line: "$—" for null. */
export const portfolioText = (total: number | null) => (total === null ? "$—" : usd().format(total));

export type AccountChange =
  { kind: "create"; credentialKind: CredentialKind } | { kind: "share"; ids: string[] } | { kind: "manage" };

export function changeRequest(change: AccountChange): { note: string; add?: string[]; create?: { kind: string }[] } {
  if (change.kind === "create") {
    return {
      note: `Create a ${kindName(change.credentialKind).toLowerCase()} for Brisal Desktop`,
      create: [{ kind: change.credentialKind }],
    };
  }
  if (change.kind === "share") return { note: "Give Brisal Desktop access to selected credentials", add: change.ids };
  return { note: "Manage Brisal Desktop access" };
}

export function busyKey(change: AccountChange): string {
  if (change.kind === "create") return `create-${change.credentialKind}`;
  if (change.kind === "share") return change.ids[0] ?? "";
  return "manage";
}

export function changeActivity(change: AccountChange): string {
  if (change.kind === "create") return "Opened credential creation";
  if (change.kind === "share") return "Opened credential access";
  return "Opened access management";
}

export function changeFailure(change: AccountChange): string {
  if (change.kind === "create")
    return `That ${kindName(change.credentialKind).toLowerCase()} couldn’t be created. Try again.`;
  return "Credential access couldn’t be changed. Try again.";
}
