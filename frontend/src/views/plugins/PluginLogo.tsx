// The square logo tiles of the plugin store. The partner tiles are our own simple artwork in their colours.
import { Puzzle } from "lucide-react";
import { ProductMark } from "../../kit/ProductMark";
import type { LogoKey } from "./catalog";

function WorldArt() {
  return (
    <svg viewBox="0 0 42 42" aria-hidden>
      <rect width="42" height="42" fill="#000" />
      <circle cx="21" cy="21" r="11" fill="none" stroke="#fff" strokeWidth="3.2" />
      <path d="M10.5 21h21" stroke="#fff" strokeWidth="3.2" />
    </svg>
  );
}

function HyperliquidArt() {
  return (
    <svg viewBox="0 0 42 42" aria-hidden>
      <rect width="42" height="42" fill="#062f2b" />
      <path
        d="M9 21c0-6 4-9 7.5-9S21 17 21 21s2 9 5.5 9S33 27 33 21s-4-9-7.5-9S21 17 21 21s-2 9-5.5 9S9 27 9 21z"
        fill="#97fce4"
      />
    </svg>
  );
}

function DravaneArt() {
  return (
    <svg viewBox="0 0 42 42" aria-hidden>
      <rect width="42" height="42" fill="#7500ff" />
      <path d="M13 11h9a10 10 0 0 1 0 20h-9z" fill="#fff" />
      <path d="M18 16h4a5 5 0 0 1 0 10h-4z" fill="#7500ff" />
    </svg>
  );
}

function X402Wordmark() {
  return (
    <svg viewBox="0 0 42 42" aria-hidden>
      <text
        x="21"
        y="25.5"
        textAnchor="middle"
        fontSize="12.5"
        fontWeight="700"
        fontFamily="var(--mono)"
        fill="#141414"
      >
        x402
      </text>
    </svg>
  );
}

export function PluginLogo({ logo }: { logo: LogoKey }) {
  const filled = logo === "world" || logo === "hyperliquid" || logo === "dravane";
  return (
    <span className={filled ? "plugin-logo filled" : "plugin-logo"} data-logo={logo}>
      {logo === "world" ? (
        <WorldArt />
      ) : logo === "hyperliquid" ? (
        <HyperliquidArt />
      ) : logo === "dravane" ? (
        <DravaneArt />
      ) : logo === "x402" ? (
        <X402Wordmark />
      ) : logo === "plugin" ? (
        <Puzzle size={20} aria-hidden />
      ) : (
        <ProductMark size={22} />
      )}
    </span>
  );
}
