import type { LucideIcon } from "lucide-react";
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
    prompt:
      "Use my Brisal Solana wallet to prepare a $1 USDC to BONK swap on Solana. Get a quote and show it to me. Do not execute the swap until I explicitly confirm after reviewing the quote.",
  },
  {
    id: "balances",
    title: "Show my portfolio",
    detail: "See balances across my wallets",
    icon: CircleDollarSign,
    prompt: "Show my complete Brisal portfolio.",
  },
  {
    id: "fund",
    title: "Add 100 USDC",
    detail: "Create a Dravane funding link",
    icon: WalletCards,
    prompt: "Create a Dravane link to add 100 USDC to my Brisal wallet.",
  },
  {
    id: "payment",
    title: "Create a one-time card",
    detail: "Authorize a $42 purchase",
    icon: CreditCard,
    prompt:
      "Prepare a one-time card for a $42 purchase. Show me the exact card authorization first and do not create it until I explicitly confirm.",
  },
  {
    id: "sign",
    title: "Sign a message",
    detail: "Test the wallet approval flow",
    icon: FileText,
    prompt:
      "Prepare to sign the message “Brisal Desktop approval test” with my Brisal wallet. Show me the wallet and exact message first and do not sign until I explicitly confirm.",
  },
  {
    id: "services",
    title: "Find a paid service",
    detail: "Discover market-data services",
    icon: PackageOpen,
    prompt: "Find a paid market-data service I can use with Brisal.",
  },
  {
    id: "world",
    title: "Explore World markets",
    detail: "See popular active markets",
    icon: Activity,
    prompt: "Show me the popular active prediction markets on World and their current odds.",
  },
  {
    id: "hyperliquid",
    title: "Explore Hyperliquid",
    detail: "See available spot markets",
    icon: ArrowLeftRight,
    prompt: "Show me the available Hyperliquid spot markets through Brisal.",
  },
  {
    id: "automation",
    title: "Create an automation",
    detail: "Answer a few questions in chat",
    icon: Clock,
    prompt:
      "Use the brisal-automations skill to help me schedule a message in this chat. Ask only for the task and timing details that are missing, then offer the schedule for review.",
  },
  {
    id: "setup",
    title: "Show connected credentials",
    detail: "See what this app can use",
    icon: ShieldCheck,
    prompt: "Show the credentials connected to Brisal Desktop.",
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

export function suggestionPrompt(id: string): string {
  return SUGGESTION_CARDS.find((card) => card.id === id)?.prompt ?? "";
}
