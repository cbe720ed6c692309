import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../bridge/fakeTransport";
import { setTransport } from "../../bridge/transport";
import type { BrisalPlugin, PluginPage } from "../../client/records";
import { mergePlugins, nextCursor, pluginCard, pluginPrompt } from "./catalog";
import { PLUGINS_TEXTS, PluginsView } from "./PluginsView";

const plugin = (id: string, overrides: Partial<BrisalPlugin> = {}): BrisalPlugin => ({
  id,
  name: id.toUpperCase(),
  description: `About ${id}`,
  enabled: true,
  ...overrides,
});

describe("catalog rules", () => {
  it("quotes the plugin id as JSON in the prompt", () => {
    expect(pluginPrompt({ id: 'we"ird' })).toContain('with ID "we\\"ird". Discover it');
  });

  it("a world plugin without a name", () => {
    expect(pluginCard(plugin("world", { name: "  ", description: undefined }))).toMatchObject({
      title: "Plugin",
      description: "Explore what this plugin can do.",
      logo: "world",
      section: "plugins",
      tag: "Plugin",
    });
  });

  it("merges by id in place", () => {
    expect(
      mergePlugins([plugin("a"), plugin("b")], [plugin("b", { name: "B2" }), plugin("c")]).map((p) => p.name),
    ).toEqual(["A", "B2", "C"]);
  });

  it.each<[string, Partial<PluginPage>, string | null, string[], string | null | "throws"]>([
    ["no more", { has_more: false, next_cursor: "x" }, null, [], null],
    ["a new cursor", { has_more: true, next_cursor: "c2" }, "c1", [], "c2"],
    ["missing", { has_more: true }, null, [], "throws"],
    ["empty", { has_more: true, next_cursor: "" }, null, [], "throws"],
    ["the current one", { has_more: true, next_cursor: "c1" }, "c1", [], "throws"],
    ["one already used", { has_more: true, next_cursor: "c0" }, "c1", ["c0"], "throws"],
  ])("next cursor: %s", (_name, page, current, used, expected) => {
    const run = () => nextCursor({ has_more: false, ...page }, current, used);
    if (expected === "throws") expect(run).toThrow();
    else expect(run()).toBe(expected);
  });
});

let fake: FakeTransport;
let restore: () => void;
beforeEach(() => {
  fake = new FakeTransport()
    .answer("list_brisal_commands", () => ["discover", "swap", "buy-link"])
    .answer("list_brisal_plugins", () => ({
      plugins: [plugin("world"), plugin("off", { enabled: false })],
      has_more: false,
    }))
    .answer("open_brisal_plugins", () => "https://example.invalid/plugins");
  restore = setTransport(fake);
});
afterEach(() => restore());

const cardNames = () =>
  screen.queryAllByRole("button", { name: /^(Try|Set up) / }).map((b) => b.getAttribute("aria-label"));

describe("PluginsView", () => {
  it("loading, then sections with counts; cards start chats or open the manage page", async () => {
    const onUse = vi.fn();
    render(<PluginsView onUse={onUse} />);
    expect(screen.getByLabelText("Loading plugins")).toBeInTheDocument();
    await screen.findByRole("heading", { name: /^Featured/ });
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "Featured2",
      "Plugins2",
      "Services1",
    ]);
    expect(cardNames()).toEqual([
      "Try Token swaps",
      "Try Dravane funding",
      "Try WORLD",
      "Set up OFF",
      "Try x402 services",
    ]);
    expect(screen.getByRole("button", { name: "Try WORLD" })).toHaveAccessibleDescription(/^Enabled /);
    expect(screen.getByRole("button", { name: "Try Token swaps" })).toHaveAccessibleDescription(/^Ready /);
    // The name holds the button's visible text, the title.
    expect(screen.getByRole("button", { name: "Try WORLD" })).toHaveTextContent(/^WORLD$/);
    await userEvent.click(screen.getByRole("button", { name: "Try WORLD" }));
    expect(onUse).toHaveBeenCalledWith(pluginPrompt({ id: "world" }), "WORLD");
    await userEvent.click(screen.getByRole("button", { name: "Set up OFF" }));
    expect(fake.callsOf("open_brisal_plugins")).toHaveLength(1);
    expect(onUse).toHaveBeenCalledTimes(1);
  });

  it("shows only the catalog cards the runtime tool offers, and the empty state without any", async () => {
    fake
      .answer("list_brisal_commands", () => ["swap"])
      .answer("list_brisal_plugins", () => ({ plugins: [], has_more: false }));
    const { unmount } = render(<PluginsView onUse={vi.fn()} />);
    await waitFor(() => expect(cardNames()).toEqual(["Try Token swaps"]));
    unmount();
    fake.answer("list_brisal_commands", () => []);
    render(<PluginsView onUse={vi.fn()} />);
    expect(await screen.findByText(PLUGINS_TEXTS.emptyTitle)).toBeInTheDocument();
    expect(screen.getByText(PLUGINS_TEXTS.emptyText)).toBeInTheDocument();
  });

  it("a failed first page offers Try again for the same page", async () => {
    fake.answer("list_brisal_plugins", () => Promise.reject("Brisal data is unavailable"));
    render(<PluginsView onUse={vi.fn()} />);
    expect(await screen.findByText(PLUGINS_TEXTS.loadFailed)).toBeInTheDocument();
    fake.answer("list_brisal_plugins", () => ({ plugins: [plugin("a")], has_more: false }));
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(cardNames()).toContain("Try A"));
    expect(fake.callsOf("list_brisal_plugins")).toEqual([{ cursor: null }, { cursor: null }]);
  });

  it("pages on; a repeated cursor fails but keeps the cards, and Try again asks for the same page", async () => {
    const pages: Record<string, PluginPage> = {
      first: { plugins: [plugin("a")], has_more: true, next_cursor: "c1" },
      c1: { plugins: [plugin("b")], has_more: true, next_cursor: "c1" },
    };
    fake.answer("list_brisal_plugins", ({ cursor }) => pages[(cursor as string | null) ?? "first"]);
    render(<PluginsView onUse={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Show more" }));
    expect(await screen.findByText(PLUGINS_TEXTS.loadFailed)).toBeInTheDocument();
    expect(cardNames()).toContain("Try A");
    pages.c1 = { plugins: [plugin("b")], has_more: false };
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() =>
      expect(cardNames()).toEqual(["Try Token swaps", "Try Dravane funding", "Try A", "Try B", "Try x402 services"]),
    );
    expect(fake.callsOf("list_brisal_plugins").map((args) => args.cursor)).toEqual([null, "c1", "c1"]);
    expect(screen.queryByRole("button", { name: "Show more" })).toBeNull();
  });

  it("Refresh starts at the first page again and replaces the held plugins", async () => {
    const pages: Record<string, PluginPage> = {
      first: { plugins: [plugin("a")], has_more: true, next_cursor: "c1" },
      c1: { plugins: [plugin("b")], has_more: false },
    };
    fake.answer("list_brisal_commands", () => []);
    fake.answer("list_brisal_plugins", ({ cursor }) => pages[(cursor as string | null) ?? "first"]);
    render(<PluginsView onUse={vi.fn()} />);
    await userEvent.click(await screen.findByRole("button", { name: "Show more" }));
    await waitFor(() => expect(cardNames()).toEqual(["Try A", "Try B"]));
    pages.first = { plugins: [plugin("fresh")], has_more: false };
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(cardNames()).toEqual(["Try FRESH"]));
  });

  it("a failed manage page shows its text", async () => {
    fake.answer("open_brisal_plugins", () => Promise.reject("no browser"));
    render(<PluginsView onUse={vi.fn()} />);
    await screen.findByRole("heading", { name: /^Featured/ });
    await userEvent.click(screen.getByRole("button", { name: "Manage" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(PLUGINS_TEXTS.manageFailed);
  });
});
