import { Activity, CalendarClock, Puzzle, Search, Settings, Sparkles, Wallet, X, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { searchNativeSessions } from "../bridge/commands";
import type { ActivityRecord, AgentId, NativeSessionSearchResult, NativeSessionSummary } from "../client/records";
import type { ViewId } from "../store/state";
import { useDialogFocus } from "../kit/dialogFocus";
import "./palette.css";
import { listKeyIndex } from "../frame/listKeyIndex";
import { AgentLogo } from "../kit/AgentLogo";
import {
  paletteItems,
  paletteQuery,
  SEARCH_DELAY_MS,
  SEARCH_MIN_LENGTH,
  type PaletteConversation,
  type PaletteIcon,
  type PaletteItem,
} from "./paletteItems";

export type { PaletteConversation } from "./paletteItems";

export const PALETTE_TEXTS = {
  name: "Command palette",
  search: "Search",
  close: "Close",
  searching: "Searching conversation history…",
  empty: "No results",
} as const;

const ICONS: Record<PaletteIcon, LucideIcon> = {
  vault: Wallet,
  plugins: Puzzle,
  skills: Sparkles,
  automations: CalendarClock,
  activity: Activity,
  settings: Settings,
};

export interface CommandPaletteProps {
  open: boolean;
  close: () => void;
  setView: (view: ViewId) => void;
  createConversation: (backend?: AgentId) => void;
  conversations: PaletteConversation[];
  activity: ActivityRecord[];
  nativeSessions: NativeSessionSummary[];
  hiddenSessions: string[];
  openConversation: (id: string) => void;
  openNativeSession: (summary: NativeSessionSummary) => void;
  /** The stored-history search; the backend's by default. */
  search?: (query: string) => Promise<NativeSessionSearchResult[]>;
}

export function CommandPalette(props: CommandPaletteProps) {
  if (!props.open) return null;
  return <OpenPalette {...props} />;
}

const NO_ANSWER = { query: "", found: [] as NativeSessionSearchResult[] };

/** The history search for `query`, 180 ms after its last change; newer queries discard older searches. */
function useHistorySearch(query: string, search: (query: string) => Promise<NativeSessionSearchResult[]>) {
  // Kept with the query they answer: every result is offered as found, so none may outlive its query.
  const [answer, setAnswer] = useState<{ query: string; found: NativeSessionSearchResult[] }>(NO_ANSWER);
  const [searching, setSearching] = useState(false);
  useEffect(() => {
    setAnswer(NO_ANSWER);
    if (query.length < SEARCH_MIN_LENGTH) {
      setSearching(false);
      return;
    }
    setSearching(true);
    let current = true;
    const timer = setTimeout(() => {
      search(query)
        .then((found) => current && setAnswer({ query, found: Array.isArray(found) ? found : [] }))
        .catch(() => current && setAnswer(NO_ANSWER))
        .finally(() => current && setSearching(false));
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, search]);
  return { results: answer.query === query ? answer.found : NO_ANSWER.found, searching };
}

function OpenPalette(props: CommandPaletteProps) {
  const { close, setView, createConversation, openConversation, openNativeSession } = props;
  const [text, setText] = useState("");
  const [active, setActive] = useState(0);
  const panelRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const query = paletteQuery(text);
  const { results, searching } = useHistorySearch(query, props.search ?? searchNativeSessions);
  useDialogFocus(true, panelRef, close);

  useEffect(() => {
    const frame = requestAnimationFrame(() => fieldRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);

  const items = useMemo(
    () =>
      paletteItems(
        {
          conversations: props.conversations,
          nativeSessions: props.nativeSessions,
          activity: props.activity,
          searchResults: results,
          hiddenSessions: props.hiddenSessions,
        },
        query,
        { setView, createConversation, openConversation, openNativeSession },
      ),
    [
      props.conversations,
      props.nativeSessions,
      props.activity,
      props.hiddenSessions,
      results,
      query,
      setView,
      createConversation,
      openConversation,
      openNativeSession,
    ],
  );

  useEffect(() => setActive(0), [query]);
  const activeIndex = Math.min(active, Math.max(0, items.length - 1));

  const choose = (item: PaletteItem | undefined) => {
    if (!item) return;
    close();
    item.run();
  };

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      choose(items[activeIndex]);
      return;
    }
    const next = listKeyIndex(activeIndex, items.length, event.key);
    if (next === undefined) return;
    event.preventDefault();
    setActive(next);
    listRef.current?.querySelector(`#command-option-${next}`)?.scrollIntoView?.({ block: "nearest" });
  };

  return (
    <div className="palette-backdrop" onPointerDown={(event) => event.target === event.currentTarget && close()}>
      <div
        ref={panelRef}
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label={PALETTE_TEXTS.name}
        tabIndex={-1}
        data-testid="command-palette"
      >
        <div className="palette-search">
          <Search size={17} aria-hidden="true" className="palette-search-icon" />
          <input
            ref={fieldRef}
            type="text"
            value={text}
            placeholder={PALETTE_TEXTS.search}
            aria-label={PALETTE_TEXTS.search}
            role="combobox"
            aria-expanded="true"
            aria-controls="command-options"
            aria-activedescendant={items.length ? `command-option-${activeIndex}` : undefined}
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={onFieldKey}
          />
          <button type="button" className="icon-button" aria-label={PALETTE_TEXTS.close} onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <div ref={listRef} id="command-options" className="palette-list" role="listbox" aria-label={PALETTE_TEXTS.name}>
          {items.map((item, index) => (
            <PaletteRow
              key={item.id}
              item={item}
              index={index}
              active={index === activeIndex}
              onHover={setActive}
              onChoose={choose}
            />
          ))}
        </div>
        <div role="status" className="palette-status">
          {searching ? <p className="palette-note">{PALETTE_TEXTS.searching}</p> : null}
          {!searching && items.length === 0 ? <p className="palette-note">{PALETTE_TEXTS.empty}</p> : null}
        </div>
      </div>
    </div>
  );
}

interface PaletteRowProps {
  item: PaletteItem;
  index: number;
  active: boolean;
  onHover(index: number): void;
  onChoose(item: PaletteItem): void;
}

function PaletteRow({ item, index, active, onHover, onChoose }: PaletteRowProps) {
  const Icon = item.icon ? ICONS[item.icon] : undefined;
  return (
    <button
      type="button"
      id={`command-option-${index}`}
      role="option"
      aria-selected={active}
      tabIndex={-1}
      className={active ? "palette-item active" : "palette-item"}
      onMouseMove={() => !active && onHover(index)}
      onClick={() => onChoose(item)}
      data-testid="palette-item"
    >
      <span className="palette-item-icon">
        {Icon ? <Icon size={16} aria-hidden="true" /> : <AgentLogo backend={item.backend ?? "claude"} size={14} />}
      </span>
      <span className="palette-item-text">
        <strong>{item.label}</strong>
        {item.detail ? <small>{item.detail}</small> : null}
      </span>
    </button>
  );
}
