// The plugin store's cards: the account's plugins, then the fixed catalog of product capabilities.
import type { BrisalPlugin } from "../../client/records";

export type LogoKey = "plugin" | "world" | "hyperliquid" | "x402" | "product" | "dravane";
export type SectionId = "featured" | "plugins" | "services";

export interface CatalogCard {
  id: string;
  title: string;
  description: string;
  logo: LogoKey;
  section: SectionId;
  tag: string;
  prompt: string;
  enabled?: boolean;
}

export const CATALOG_SECTIONS: readonly { id: SectionId; title: string }[] = [
  { id: "featured", title: "Featured" },
  { id: "plugins", title: "Plugins" },
  { id: "services", title: "Services" },
];

export const CATALOG: readonly CatalogCard[] = [
  {
    id: "discover",
    title: "x402 services",
    description: "Paid APIs and internet services through Brisal.",
    logo: "x402",
    section: "services",
    tag: "Paid services",
    prompt: "Find useful paid services Brisal can access and show me the best options.",
  },
  {
    id: "swap",
    title: "Token swaps",
    description: "Quote and swap tokens from a granted wallet.",
    logo: "product",
    section: "featured",
    tag: "Onchain",
    prompt: "Help me plan a token swap with Brisal. Ask what I want to swap and show me a quote before taking action.",
  },
  {
    id: "buy-link",
    title: "Dravane funding",
    description: "Add funds to a granted wallet with Dravane.",
    logo: "dravane",
    section: "featured",
    tag: "Funding",
    prompt: "Help me add funds to one of my granted wallets with Dravane.",
  },
];

export function pluginPrompt(plugin: Pick<BrisalPlugin, "id">): string {
  return (
    `Help me explore the Brisal plugin with ID ${JSON.stringify(plugin.id)}. Discover it through Brisal, read its ` +
    "current tool schemas, and show me useful things I can do. Start with read-only discovery; ask before any " +
    "action that changes access, moves funds, or incurs a cost."
  );
}

const trimmed = (value: unknown) => (typeof value === "string" ? value.trim() : "");

export function pluginCard(plugin: BrisalPlugin): CatalogCard {
  return {
    id: plugin.id,
    title: trimmed(plugin.name) || "Plugin",
    description: trimmed(plugin.description) || "Explore what this plugin can do.",
    logo: plugin.id === "world" || plugin.id === "hyperliquid" ? plugin.id : "plugin",
    section: "plugins",
    tag: "Plugin",
    prompt: pluginPrompt(plugin),
    enabled: plugin.enabled,
  };
}

/** The held plugins as cards, then the catalog cards whose id the runtime tool offers as a command. */
export function storeCards(plugins: BrisalPlugin[], commands: string[]): CatalogCard[] {
  return [...plugins.map(pluginCard), ...CATALOG.filter((card) => commands.includes(card.id))];
}

/** `next` merged into `held` by id: a held id is replaced in its place, a new one appended. */
export function mergePlugins(held: BrisalPlugin[], next: BrisalPlugin[]): BrisalPlugin[] {
  const merged = held.slice();
  for (const plugin of next) {
    const index = merged.findIndex((item) => item.id === plugin.id);
    if (index >= 0) merged[index] = plugin;
    else merged.push(plugin);
  }
  return merged;
}

/**
 * The cursor of the page after this one: none when there is no more, else the page's `next_cursor`, which must
 * be new to this paging. Throws when the answer would repeat or lose the place.
 */
export function nextCursor(
  page: { has_more: boolean; next_cursor?: string | null },
  current: string | null,
  used: string[],
): string | null {
  if (!page.has_more) return null;
  const next = page.next_cursor;
  if (typeof next !== "string" || next === "" || next === current || used.includes(next)) {
    throw new Error("plugin paging lost its place");
  }
  return next;
}
