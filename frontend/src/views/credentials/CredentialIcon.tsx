// The dark tile that stands for a credential: Solana or Ethereum for wallets on those chains.
import { CreditCard, KeyRound, Layers } from "lucide-react";
import { credentialKind, isSolana } from "./credentials";

function SolanaLogo() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden data-logo="solana">
      <g fill="#fff">
        <path d="M6.2 4h15.3l-3.7 3.6H2.5z" />
        <path d="M2.5 10.2h15.3l3.7 3.6H6.2z" />
        <path d="M6.2 16.4h15.3l-3.7 3.6H2.5z" />
      </g>
    </svg>
  );
}

function EthereumLogo() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden data-logo="ethereum">
      <g fill="#fff">
        <path d="M12 2 5.5 12.3 12 16l6.5-3.7z" opacity="0.9" />
        <path d="M12 17.3 5.5 13.6 12 22l6.5-8.4z" />
      </g>
    </svg>
  );
}

export function CredentialIcon({ kind, chains }: { kind: string; chains: string[] }) {
  let icon;
  const resolved = credentialKind(kind);
  if (resolved === "wallet") {
    icon = isSolana(chains) ? (
      <SolanaLogo />
    ) : chains.length > 0 ? (
      <EthereumLogo />
    ) : (
      <Layers size={17} aria-hidden data-logo="layers" />
    );
  } else if (resolved === "card") {
    icon = <CreditCard size={17} aria-hidden />;
  } else {
    icon = <KeyRound size={17} aria-hidden />;
  }
  return <span className="credential-icon">{icon}</span>;
}
