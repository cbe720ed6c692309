import type { LucideIcon } from "lucide-react";
import { STARTER_PROMPTS } from "../client/starterPrompts";
import {
  ArrowLeftRight,
  CircleDollarSign,
  Clock,
  CreditCard,
  FileText,
  PackageOpen,
  Activity,
  ShieldCheck,
  WalletCards,
} from "lucide-react";

export interface SuggestionCard {
  id: string;
  title: string;
  detail: string;
  prompt: string;
  icon: LucideIcon;
}

// The order matters: pickSuggestions takes every third card from a start index.
export const SUGGESTION_CARDS: readonly SuggestionCard[] = [
  {
    id: "swap",
    title: "Swap USDC → BONK",
    detail: "Swap $1 on Solana",
    icon: ArrowLeftRight,
    prompt: STARTER_PROMPTS.swap,
  },
  {
    id: "balances",
    title: "Show my portfolio",
    detail: "See balances across my wallets",
    icon: CircleDollarSign,
    prompt: STARTER_PROMPTS.balances,
  },
  {
    id: "fund",
    title: "Add 100 USDC",
    detail: "Create a Dravane funding link",
    icon: WalletCards,
    prompt: STARTER_PROMPTS.fund,
  },
  {
    id: "payment",
    title: "Create a one-time card",
    detail: "Authorize a $42 purchase",
    icon: CreditCard,
    prompt: STARTER_PROMPTS.payment,
  },
  {
    id: "sign",
    title: "Sign a message",
    detail: "Test the wallet approval flow",
    icon: FileText,
    prompt: STARTER_PROMPTS.sign,
  },
  {
    id: "services",
    title: "Find a paid service",
    detail: "Discover market-data services",
    icon: PackageOpen,
    prompt: STARTER_PROMPTS.services,
  },
  {
    id: "world",
    title: "Explore World markets",
    detail: "See popular active markets",
    icon: Activity,
    prompt: STARTER_PROMPTS.world,
  },
  {
    id: "hyperliquid",
    title: "Explore Hyperliquid",
    detail: "See available spot markets",
    icon: ArrowLeftRight,
    prompt: STARTER_PROMPTS.hyperliquid,
  },
  {
    id: "automation",
    title: "Create an automation",
    detail: "Answer a few questions in chat",
    icon: Clock,
    prompt: STARTER_PROMPTS.automation,
  },
  {
    id: "setup",
    title: "Show connected credentials",
    detail: "See what this app can use",
    icon: ShieldCheck,
    prompt: STARTER_PROMPTS.setup,
  },
];

/** 32-bit FNV-1a over the UTF-16 code units of `text`. */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** Four different cards for a conversation, stable for its id. */
export function pickSuggestions(conversationId: string): SuggestionCard[] {
  const count = SUGGESTION_CARDS.length;
  const start = fnv1a(conversationId) % count;
  return [0, 3, 6, 9].map((step) => SUGGESTION_CARDS[(start + step) % count]!);
}
