import { readFileSync } from "node:fs";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Conversation, RuntimeStatus } from "../client/records";
import { NAV_ITEMS, Sidebar, SIDEBAR_TEXTS, type SidebarProps } from "./Sidebar";
import { ROW_HEIGHT } from "./rowWindow";
import { sidebarConversations } from "./sidebarEntries";

const runtime = (id: "claude" | "codex", authenticated: boolean): RuntimeStatus => ({
  id,
  label: id,
  installed: true,
  authenticated,
  version: "1",
});
const chat = (id: string, updatedAt: number, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title: `Chat ${id}`,
  backend: "claude",
  messages: [],
  updatedAt,
  ...extra,
});

function renderSidebar(overrides: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    view: "chat",
    setView: vi.fn(),
    conversations: [chat("a", 3), chat("b", 1, { unread: true, backend: "codex", sessionId: "s1" }), chat("c", 2)],
    nativeSessions: [
      { id: "s1", title: "Taken over", backend: "codex", updatedAt: 9, messageCount: 1 },
      { id: "s2", title: "Stored", backend: "codex", updatedAt: 2.5, messageCount: 1 },
    ],
    runningIds: new Set(["c"]),
    activeId: "a",
    openConversation: vi.fn(),
    beginRename: vi.fn(),
    askRemoveConversation: vi.fn(),
    openNativeSession: vi.fn(),
    createConversation: vi.fn(),
    runtimes: [],
    ...overrides,
  };
  const view = render(<Sidebar {...props} />);
  return { props, ...view };
}

beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] }));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const nextFrame = () => act(() => vi.advanceTimersToNextFrame());

describe("sidebar", () => {
  it("lists conversations and untaken histories newest first, each with its one mark", () => {
    renderSidebar();
    const rows = screen.getAllByTestId("sidebar-entry");
    expect(rows.map((row) => row.querySelector(".sidebar-entry-title")!.textContent)).toEqual([
      "Chat a",
      "Stored",
      "Chat c",
      "Chat b",
    ]);
    // Plain queries: role queries over the whole list are slow on a loaded machine.
    expect(rows.map((row) => row.querySelector(".sidebar-entry-main")!.getAttribute("aria-current"))).toEqual([
      "page",
      null,
      null,
      null,
    ]);
    expect(rows.map((row) => row.querySelector(".entry-mark")?.getAttribute("title") ?? null)).toEqual([
      null,
      "ChatGPT history",
      SIDEBAR_TEXTS.running,
      SIDEBAR_TEXTS.unread,
    ]);
    expect(rows.map((row) => row.querySelector(".sidebar-entry-actions")?.getAttribute("aria-label") ?? null)).toEqual([
      "Conversation actions for Chat a",
      null,
      "Conversation actions for Chat c",
      "Conversation actions for Chat b",
    ]);
  });

  it("opens conversations and histories, and sets views from the navigation and the footer", () => {
    const { props } = renderSidebar({ view: "plugins" });
    fireEvent.click(screen.getByRole("button", { name: /Stored/ }));
    expect(props.openNativeSession).toHaveBeenCalledWith(props.nativeSessions[1]);
    fireEvent.click(screen.getByRole("button", { name: /^Chat c/ }));
    expect(props.openConversation).toHaveBeenCalledWith("c");
    expect(screen.getByRole("button", { name: "Plugins" })).toHaveAttribute("aria-current", "page");
    expect(screen.getByRole("button", { name: /^Chat a/ })).not.toHaveAttribute("aria-current");
    for (const item of NAV_ITEMS) fireEvent.click(screen.getByRole("button", { name: item.label }));
    fireEvent.click(screen.getByRole("button", { name: SIDEBAR_TEXTS.settings }));
    expect(vi.mocked(props.setView).mock.calls.flat()).toEqual(["wallets", "plugins", "automations", "settings"]);
  });

  it.each([
    ["neither agent ready", [], "New conversation with ChatGPT", "codex"],
    ["only Claude ready", [runtime("claude", true), runtime("codex", false)], "New conversation with Claude", "claude"],
  ])("with %s the new-conversation button creates directly", (_, runtimes, name, backend) => {
    const { props } = renderSidebar({ runtimes });
    fireEvent.click(screen.getByRole("button", { name }));
    expect(props.createConversation).toHaveBeenCalledWith(backend);
  });

  it("with both agents ready it opens a menu listing ChatGPT before Claude", async () => {
    const { props } = renderSidebar({ runtimes: [runtime("claude", true), runtime("codex", true)] });
    const button = screen.getByRole("button", { name: SIDEBAR_TEXTS.newConversation });
    fireEvent.click(button);
    nextFrame();
    const items = within(screen.getByRole("menu", { name: SIDEBAR_TEXTS.newConversation })).getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["ChatGPT", "Claude"]);
    expect(items[0]).toHaveFocus();
    fireEvent.keyDown(items[0]!, { key: "ArrowDown" });
    expect(items[1]).toHaveFocus();
    fireEvent.click(items[1]!);
    expect(props.createConversation).toHaveBeenCalledWith("claude");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("conversation menu", () => {
  const open = () => {
    const trigger = screen.getByRole("button", { name: "Conversation actions for Chat a" });
    fireEvent.click(trigger);
    nextFrame();
    return trigger;
  };

  it("focuses its first item, moves with the keys, and Escape returns to the trigger", () => {
    renderSidebar();
    const trigger = open();
    const items = screen.getAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["Rename", "Remove"]);
    expect(items[0]).toHaveFocus();
    const cases: [string, number][] = [
      ["ArrowDown", 1],
      ["ArrowDown", 0],
      ["ArrowUp", 1],
      ["Home", 0],
      ["End", 1],
    ];
    for (const [key, index] of cases) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(items[index]).toHaveFocus();
    }
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(trigger).toHaveFocus();
  });

  it("leaves keys outside it alone and closes when the focus leaves it", () => {
    renderSidebar();
    open();
    const outside = document.body.appendChild(document.createElement("input"));
    for (const key of ["End", "Home", "ArrowDown", "Escape"]) {
      expect(fireEvent.keyDown(outside, { key })).toBe(true);
      expect(screen.getByRole("menu")).toBeInTheDocument();
    }
    act(() => outside.focus());
    expect(screen.queryByRole("menu")).toBeNull();
    outside.remove();
  });

  it("closes on a press outside and on a resize, not on a press inside nor on a resize to the same size; the trigger toggles it", () => {
    renderSidebar();
    const trigger = open();
    fireEvent.pointerDown(screen.getByRole("menuitem", { name: "Rename" }));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    fireEvent.pointerDown(trigger);
    fireEvent.click(trigger);
    expect(screen.queryByRole("menu")).toBeNull();
    open();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    open();
    fireEvent(window, new Event("resize"));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    const width = window.innerWidth;
    window.innerWidth = width - 100;
    fireEvent(window, new Event("resize"));
    window.innerWidth = width;
    expect(screen.queryByRole("menu")).toBeNull();
  });

  // What the page changes by itself while a menu is open: a scroll event of the list that leaves the row where it was
  // (the engine's), and a new order of the list that moves the row in the document, the renderer giving its focused
  // item the focus back.
  it.each([
    ["stays open through a scroll event that leaves its row where it was", 0, true],
    ["closes on a scroll that moves its row away", ROW_HEIGHT, false],
  ])("%s", (_, shift, stays) => {
    // The list's rows sit where its scroll puts them.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const top = 100 - (this.closest<HTMLElement>("[data-testid=sidebar-list]")?.scrollTop ?? 0);
      return { top, bottom: top + 20, left: 200, right: 220, width: 20, height: 20, x: 200, y: top } as DOMRect;
    });
    renderSidebar();
    open();
    const list = screen.getByTestId("sidebar-list");
    list.scrollTop = shift;
    fireEvent.scroll(list);
    expect(screen.queryByRole("menu") !== null).toBe(stays);
  });

  it("stays open beside its row, its item focused, when a new order of the list moves the row", () => {
    // Rows 34 pixels apart from 100 down.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const row = this.closest("[data-testid=sidebar-entry]");
      const top = 100 + (row ? [...row.parentElement!.children].indexOf(row) : 0) * ROW_HEIGHT;
      return { top, bottom: top + 20, left: 200, right: 220, width: 20, height: 20, x: 200, y: top } as DOMRect;
    });
    const { props, rerender } = renderSidebar();
    fireEvent.click(screen.getByRole("button", { name: "Conversation actions for Chat c" }));
    nextFrame();
    const item = screen.getByRole("menuitem", { name: "Rename" });
    expect(item).toHaveFocus();
    expect(screen.getByRole("menu").style.top).toBe(`${100 + 2 * ROW_HEIGHT + 24}px`);
    // A turn begins in "Chat b": it goes first, and the rows before it move.
    const [a, b, c] = props.conversations;
    rerender(<Sidebar {...props} conversations={[a!, { ...b!, updatedAt: 10 }, c!]} />);
    expect(screen.getAllByTestId("sidebar-entry")[0]).toHaveTextContent("Chat b");
    expect(screen.getByRole("menu").style.top).toBe(`${100 + 3 * ROW_HEIGHT + 24}px`);
    expect(item).toHaveFocus();
    // Placed there, the menu stays through a scroll event that leaves the row where it now is.
    fireEvent.scroll(screen.getByTestId("sidebar-list"));
    expect(screen.getByRole("menu")).toBeInTheDocument();
  });

  it("one menu at a time; Rename and Remove hand over the actions button", () => {
    const { props } = renderSidebar();
    const trigger = open();
    fireEvent.click(screen.getByRole("button", { name: "Conversation actions for Chat c" }));
    expect(screen.getAllByRole("menu")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Conversation actions for Chat c" }));
    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    expect(props.beginRename).toHaveBeenCalledWith("a", trigger);
    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove" }));
    expect(props.askRemoveConversation).toHaveBeenCalledWith("a", trigger);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("a long list", () => {
  const many = Array.from({ length: 400 }, (_, i) => chat(String(i), 1000 - i));
  const renderMany = (overrides: Partial<SidebarProps> = {}) =>
    renderSidebar({ conversations: many, nativeSessions: [], runningIds: new Set(), activeId: "0", ...overrides });
  const list = () => screen.getByTestId("sidebar-list");
  const shown = () =>
    screen.getAllByTestId("sidebar-entry").map((row) => [row.textContent, Number(row.getAttribute("aria-posinset"))]);
  const scrollTo = (top: number) => {
    list().scrollTop = top;
    fireEvent.scroll(list());
  };

  it("draws the rows near the view, each telling its place, and keeps the others' space", () => {
    renderMany();
    const rows = screen.getAllByTestId("sidebar-entry");
    expect(rows.length).toBeGreaterThan(20);
    expect(rows.length).toBeLessThan(100);
    expect(shown()[0]).toEqual(["Chat 0", 1]);
    expect(rows.every((row) => row.getAttribute("aria-setsize") === "400")).toBe(true);
    const heights = [...list().children].map((child) =>
      child.getAttribute("data-testid") === "sidebar-entry"
        ? ROW_HEIGHT
        : parseFloat((child as HTMLElement).style.height),
    );
    expect(heights.reduce((a, b) => a + b)).toBe(400 * ROW_HEIGHT);
    expect(list()).toHaveAttribute("role", "list");
  });

  it("draws the rows scrolled to, and those at the top again when scrolled back", () => {
    renderMany();
    scrollTo(200 * ROW_HEIGHT);
    expect(shown()).toContainEqual(["Chat 200", 201]);
    expect(shown()).not.toContainEqual(["Chat 100", 101]);
    scrollTo(400 * ROW_HEIGHT);
    expect(shown().at(-1)).toEqual(["Chat 399", 400]);
    scrollTo(0);
    expect(shown()[1]).toEqual(["Chat 1", 2]);
  });

  it("keeps the active row and the focused row wherever the list is scrolled", () => {
    renderMany({ activeId: "350" });
    expect(shown()).toContainEqual(["Chat 350", 351]);
    expect(screen.getByRole("button", { name: /^Chat 350/ })).toHaveAttribute("aria-current", "page");
    const focused = screen.getByRole("button", { name: "Conversation actions for Chat 3" });
    act(() => focused.focus());
    scrollTo(200 * ROW_HEIGHT);
    expect(focused).toHaveFocus();
    expect(shown()[0]).toEqual(["Chat 3", 4]);
    expect(shown()).toContainEqual(["Chat 350", 351]);
  });
});

describe("the conversations the sidebar reads", () => {
  const list = [chat("a", 3), chat("b", 1, { sessionId: "s1" })];
  const streamed = (item: Conversation): Conversation => ({
    ...item,
    messages: [{ id: "m", role: "assistant", text: "more", status: "streaming" }],
  });

  it("stay the same list while text streams into an answer", () => {
    const shown = sidebarConversations();
    expect(shown(list)).toBe(list);
    expect(shown([streamed(list[0]!), list[1]!])).toBe(list);
  });

  it.each<[string, (items: Conversation[]) => Conversation[]]>([
    ["a title", ([a, b]) => [{ ...a!, title: "Renamed" }, b!]],
    ["an unread mark", ([a, b]) => [a!, { ...b!, unread: true }]],
    ["a time", ([a, b]) => [{ ...a!, updatedAt: 4 }, b!]],
    ["a session", ([a, b]) => [a!, { ...b!, sessionId: "s2" }]],
    ["an agent", ([a, b]) => [{ ...a!, backend: "codex" }, b!]],
    ["the order", ([a, b]) => [b!, a!]],
    ["a conversation added", (items) => [...items, chat("c", 2)]],
    ["a conversation removed", ([a]) => [a!]],
  ])("change when %s changes", (_, change) => {
    const shown = sidebarConversations();
    shown(list);
    const changed = change(list);
    expect(shown(changed)).toBe(changed);
  });
});

describe("the sidebar's stylesheet", () => {
  const css = readFileSync(`${process.cwd()}/src/sidebar/sidebar.css`, "utf8");

  // A long history is hundreds of rows: a frame drawn while an answer streams would go through every row's layer.
  it("makes no row a layer of its own, and keeps the list's layout to itself but while a row's menu is open", () => {
    const row = /(^|\n)\.sidebar-entry\s*\{([^}]*)\}/.exec(css)?.[2];
    expect(row).toContain("height: 34px;");
    expect(row).not.toMatch(
      /position|opacity|transform|filter|contain|content-visibility|will-change|z-index|isolation/,
    );
    const rule = (selector: string) => new RegExp(`(^|\\n)${selector}\\s*\\{([^}]*)\\}`).exec(css)?.[2];
    expect(rule("\\.sidebar-list")).toContain("contain: layout size;");
    expect(rule("\\.sidebar-list:has\\(\\.menu-open\\)")).toContain("contain: none;");
  });
});
