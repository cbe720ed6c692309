import { CalendarClock, Ellipsis, Pencil, Plus, Puzzle, Settings, Trash2, Wallet, type LucideIcon } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { NEW_CHAT_ORDER } from "../client/agents";
import type { AgentId, Conversation, NativeSessionSummary, RuntimeStatus } from "../client/records";
import type { ViewId } from "../store/state";
import { menuPlacement } from "../frame/menuPlacement";
import { useMenuController, type MenuController } from "../frame/useMenuController";
import { AgentLogo } from "../kit/AgentLogo";
import { LegalDisclosure } from "../kit/LegalDisclosure";
import { ProductMark } from "../kit/ProductMark";
import { agentLabel, isAgentReady } from "../client/runtimes";
import { startWindowDrag } from "../kit/windowDrag";
import { ROW_HEIGHT, rowPieces } from "./rowWindow";
import { sidebarEntries, type SidebarEntry } from "./sidebarEntries";
import { useRowWindow } from "./useRowWindow";
import "./sidebar.css";

export type { ViewId } from "../store/state";

export const NAV_ITEMS: readonly { view: ViewId; label: string; Icon: LucideIcon }[] = [
  { view: "wallets", label: "Credentials", Icon: Wallet },
  { view: "plugins", label: "Plugins", Icon: Puzzle },
  { view: "automations", label: "Automations", Icon: CalendarClock },
];

export const SIDEBAR_TEXTS = {
  brand: "Brisal",
  navigation: "Primary",
  conversations: "Conversations",
  newConversation: "New conversation",
  newConversationWith: (label: string) => `New conversation with ${label}`,
  actions: (title: string) => `Conversation actions for ${title}`,
  rename: "Rename",
  remove: "Remove",
  settings: "Settings",
  running: "Agent running",
  unread: "New result",
  history: (label: string) => `${label} history`,
} as const;

export interface SidebarProps {
  view: string;
  setView: (view: ViewId) => void;
  conversations: readonly Conversation[];
  /** The visible stored histories (hidden ones already removed). */
  nativeSessions: NativeSessionSummary[];
  runningIds: ReadonlySet<string>;
  activeId: string;
  openConversation: (id: string) => void;
  beginRename: (id: string, trigger: HTMLElement | null) => void;
  askRemoveConversation: (id: string, trigger: HTMLElement | null) => void;
  openNativeSession: (summary: NativeSessionSummary) => void;
  createConversation: (backend?: AgentId) => void;
  runtimes: RuntimeStatus[];
}

export function Sidebar(props: SidebarProps) {
  const { view, setView, conversations, nativeSessions, runningIds, activeId, runtimes } = props;
  const menu = useMenuController();
  const entries = useMemo(() => sidebarEntries(conversations, nativeSessions), [conversations, nativeSessions]);
  const ready = NEW_CHAT_ORDER.filter((id) => isAgentReady(runtimes, id));
  // Only the rows near the list's view are drawn; the active row and the last focused one stay drawn wherever they
  // are, so that focus never leaves the page under the user. (A resize closes a row's menu, and so does a scroll that
  // moves its row away from it; the engine's own scroll events, which leave the row where it was, do not.)
  const rows = useRowWindow();
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const isActive = (entry: SidebarEntry) => entry.kind === "local" && view === "chat" && entry.id === activeId;
  const kept = [
    entries.findIndex(isActive),
    focusedKey === null ? -1 : entries.findIndex((entry) => entry.key === focusedKey),
  ];
  const { closeMenu, openId, triggerMoved } = menu;
  const { onScroll } = rows;
  const scrolled = useCallback(() => {
    if (openId && triggerMoved()) closeMenu();
    onScroll();
  }, [openId, closeMenu, triggerMoved, onScroll]);

  return (
    <aside className="sidebar" data-testid="sidebar">
      <div className="sidebar-strip" onPointerDown={startWindowDrag} />
      <div className="sidebar-brand" onPointerDown={startWindowDrag}>
        <ProductMark size={22} />
        <span className="sidebar-brand-word">{SIDEBAR_TEXTS.brand}</span>
      </div>
      <nav className="sidebar-nav" aria-label={SIDEBAR_TEXTS.navigation}>
        {NAV_ITEMS.map(({ view: item, label, Icon }) => (
          <button
            key={item}
            type="button"
            className={view === item ? "sidebar-nav-item active" : "sidebar-nav-item"}
            aria-current={view === item ? "page" : undefined}
            onClick={() => setView(item)}
          >
            <Icon size={16} aria-hidden="true" />
            <span>{label}</span>
          </button>
        ))}
      </nav>
      <div className="sidebar-heading">
        <h2>{SIDEBAR_TEXTS.conversations}</h2>
        <NewConversationButton ready={ready} menu={menu} createConversation={props.createConversation} />
      </div>
      <div
        ref={rows.listRef}
        className="sidebar-list"
        data-testid="sidebar-list"
        role="list"
        aria-label={SIDEBAR_TEXTS.conversations}
        onScroll={scrolled}
      >
        {rowPieces(entries.length, rows.range, kept).map((piece) => {
          if ("gap" in piece)
            return <div key={`gap:${piece.at}`} aria-hidden="true" style={{ height: piece.gap * ROW_HEIGHT }} />;
          const entry = entries[piece.index]!;
          return (
            <SidebarRow
              key={entry.key}
              entry={entry}
              position={piece.index + 1}
              count={entries.length}
              active={isActive(entry)}
              running={entry.kind === "local" && runningIds.has(entry.id)}
              unread={entry.kind === "local" && !!entry.conversation.unread}
              menuOpen={menu.openId === entry.key}
              toggleMenu={menu.toggleMenu}
              closeMenu={menu.closeMenu}
              setMenu={menu.setMenu}
              menuPlaced={menu.menuPlaced}
              focusRow={setFocusedKey}
              openConversation={props.openConversation}
              openNativeSession={props.openNativeSession}
              beginRename={props.beginRename}
              askRemoveConversation={props.askRemoveConversation}
            />
          );
        })}
      </div>
      <footer className="sidebar-footer">
        <button
          type="button"
          className={view === "settings" ? "sidebar-nav-item active" : "sidebar-nav-item"}
          aria-current={view === "settings" ? "page" : undefined}
          onClick={() => setView("settings")}
        >
          <Settings size={16} aria-hidden="true" />
          <span>{SIDEBAR_TEXTS.settings}</span>
        </button>
        <LegalDisclosure surface="sidebar" />
      </footer>
    </aside>
  );
}

const NEW_MENU_ID = "new-conversation";

interface NewConversationButtonProps {
  ready: AgentId[];
  menu: MenuController;
  createConversation: (backend?: AgentId) => void;
}

function NewConversationButton({ ready, menu, createConversation }: NewConversationButtonProps) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  if (ready.length < 2) {
    const backend = ready[0] ?? NEW_CHAT_ORDER[0]!;
    return (
      <button
        type="button"
        className="icon-button sidebar-new"
        aria-label={SIDEBAR_TEXTS.newConversationWith(agentLabel(backend))}
        title={SIDEBAR_TEXTS.newConversationWith(agentLabel(backend))}
        onClick={() => {
          menu.closeMenu();
          createConversation(backend);
        }}
      >
        <Plus size={16} aria-hidden="true" />
      </button>
    );
  }
  const open = menu.openId === NEW_MENU_ID;
  return (
    <div className="menu-anchor">
      <button
        ref={buttonRef}
        type="button"
        className="icon-button sidebar-new"
        aria-label={SIDEBAR_TEXTS.newConversation}
        title={SIDEBAR_TEXTS.newConversation}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => menu.toggleMenu(NEW_MENU_ID, buttonRef.current)}
      >
        <Plus size={16} aria-hidden="true" />
      </button>
      {open ? (
        <div ref={menu.setMenu} className="popup-menu" role="menu" aria-label={SIDEBAR_TEXTS.newConversation}>
          {ready.map((backend) => (
            <button
              key={backend}
              type="button"
              role="menuitem"
              className="popup-menu-item"
              onClick={() => {
                menu.closeMenu();
                createConversation(backend);
              }}
            >
              <AgentLogo backend={backend} size={14} />
              {agentLabel(backend)}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

type RowOperations = Pick<
  SidebarProps,
  "openConversation" | "openNativeSession" | "beginRename" | "askRemoveConversation"
>;

interface SidebarRowProps
  extends RowOperations, Pick<MenuController, "toggleMenu" | "closeMenu" | "setMenu" | "menuPlaced"> {
  entry: SidebarEntry;
  /** Its place in the list, from 1, and the list's length: what a screen reader tells of a row drawn alone. */
  position: number;
  count: number;
  focusRow: (key: string) => void;
  active: boolean;
  running: boolean;
  unread: boolean;
  menuOpen: boolean;
}

// A streaming answer changes its conversation on every delta; rows whose shown fields are the same keep still.
const sameRow = (a: SidebarRowProps, b: SidebarRowProps) =>
  a.entry.key === b.entry.key &&
  a.entry.title === b.entry.title &&
  a.position === b.position &&
  a.count === b.count &&
  a.focusRow === b.focusRow &&
  (a.entry.kind === "local" || a.entry.session === (b.entry as typeof a.entry).session) &&
  a.active === b.active &&
  a.running === b.running &&
  a.unread === b.unread &&
  a.menuOpen === b.menuOpen &&
  a.toggleMenu === b.toggleMenu &&
  a.openConversation === b.openConversation &&
  a.openNativeSession === b.openNativeSession &&
  a.beginRename === b.beginRename &&
  a.askRemoveConversation === b.askRemoveConversation;

const SidebarRow = memo(function SidebarRow(props: SidebarRowProps) {
  const { entry, active, running, unread, menuOpen, toggleMenu, closeMenu, setMenu, menuPlaced } = props;
  const actionsRef = useRef<HTMLButtonElement>(null);
  // The open menu is placed against its trigger again after each render, before it is drawn: a new order of the
  // list moves the row.
  const [placement, setPlacement] = useState<CSSProperties>();
  useLayoutEffect(() => {
    if (!menuOpen) {
      setPlacement(undefined);
      return;
    }
    const next = menuPlacement(actionsRef.current);
    setPlacement((current) => (JSON.stringify(current) === JSON.stringify(next) ? current : next));
    menuPlaced();
  });
  const open = () => {
    closeMenu();
    if (entry.kind === "local") props.openConversation(entry.id);
    else props.openNativeSession(entry.session);
  };
  const choose = (operation: "rename" | "remove") => {
    closeMenu();
    const trigger = actionsRef.current;
    if (operation === "rename") props.beginRename(entry.id, trigger);
    else props.askRemoveConversation(entry.id, trigger);
  };
  return (
    <div
      className={`sidebar-entry${active ? " active" : ""}${menuOpen ? " menu-open" : ""}`}
      data-testid="sidebar-entry"
      role="listitem"
      aria-posinset={props.position}
      aria-setsize={props.count}
      onFocus={() => props.focusRow(entry.key)}
    >
      <button type="button" className="sidebar-entry-main" aria-current={active ? "page" : undefined} onClick={open}>
        <AgentLogo backend={entry.backend} size={12} frame={16} />
        <span className="sidebar-entry-title">{entry.title}</span>
        <EntryMark entry={entry} running={running} unread={unread} />
      </button>
      {entry.kind === "local" ? (
        <div className="menu-anchor">
          <button
            ref={actionsRef}
            type="button"
            className="icon-button sidebar-entry-actions"
            aria-label={SIDEBAR_TEXTS.actions(entry.title)}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => toggleMenu(entry.key, actionsRef.current)}
          >
            <Ellipsis size={15} aria-hidden="true" />
          </button>
          {menuOpen ? (
            <div
              ref={setMenu}
              className="popup-menu entry-menu"
              role="menu"
              style={placement ?? menuPlacement(actionsRef.current)}
            >
              <button type="button" role="menuitem" className="popup-menu-item" onClick={() => choose("rename")}>
                <Pencil size={14} aria-hidden="true" />
                {SIDEBAR_TEXTS.rename}
              </button>
              <button type="button" role="menuitem" className="popup-menu-item danger" onClick={() => choose("remove")}>
                <Trash2 size={14} aria-hidden="true" />
                {SIDEBAR_TEXTS.remove}
              </button>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}, sameRow);

function EntryMark({ entry, running, unread }: { entry: SidebarEntry; running: boolean; unread: boolean }) {
  if (entry.kind === "native") {
    const title = SIDEBAR_TEXTS.history(agentLabel(entry.backend));
    return <span className="entry-mark history" title={title} role="img" aria-label={title} />;
  }
  if (running)
    return (
      <span
        className="entry-mark running"
        title={SIDEBAR_TEXTS.running}
        role="img"
        aria-label={SIDEBAR_TEXTS.running}
      />
    );
  if (unread)
    return (
      <span className="entry-mark unread" title={SIDEBAR_TEXTS.unread} role="img" aria-label={SIDEBAR_TEXTS.unread} />
    );
  return null;
}
