import type { KeyboardEvent } from "react";
import type { ComposerCommand } from "./slash";
import { COMPOSER_COMMANDS_NAME, NO_MATCHING_COMMANDS } from "./texts";

export interface SlashMenuProps {
  id: string;
  entries: ComposerCommand[];
  active: number;
  choose: (entry: ComposerCommand) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

export const optionId = (menuId: string, index: number) => `${menuId}-option-${index}`;

export function SlashMenu({ id, entries, active, choose, onKeyDown }: SlashMenuProps) {
  return (
    <div className="slash-menu" data-testid="slash-menu">
      {/* The list scrolls, so it is reachable by keyboard too. */}
      <ul
        id={id}
        role="listbox"
        aria-label={COMPOSER_COMMANDS_NAME}
        tabIndex={entries.length > 0 ? 0 : undefined}
        aria-activedescendant={entries.length > 0 ? optionId(id, Math.min(active, entries.length - 1)) : undefined}
        onKeyDown={onKeyDown}
      >
        {entries.map((entry, index) => (
          <li
            key={entry.id}
            id={optionId(id, index)}
            role="option"
            aria-selected={index === active}
            className="slash-entry"
            // Keep the focus in the draft field.
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => choose(entry)}
          >
            <span className="slash-id">/{entry.id}</span>
            <span className="slash-text">
              <strong>{entry.label}</strong>
              <span className="slash-detail">{entry.detail}</span>
            </span>
            <span className="slash-return" aria-hidden>
              ↵
            </span>
          </li>
        ))}
      </ul>
      {entries.length === 0 && <p className="slash-empty">{NO_MATCHING_COMMANDS}</p>}
    </div>
  );
}
