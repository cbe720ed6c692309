// The page's zoom level: kept in local storage, applied to the webview, stepped by keys and action links.
import { setWebviewZoom } from "./framework";
import type { ZoomDirection } from "../client/records";

export const ZOOM_LEVELS = [0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6] as const;
export const DEFAULT_ZOOM = 1;
export const ZOOM_STORAGE_KEY = "brisal-desktop-zoom";

export interface ZoomStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ZoomController {
  current(): number;
  /** Moves one level (or back to 1) and returns the level now current. */
  stepZoom(direction: ZoomDirection): Promise<number>;
  restoreZoom(): Promise<void>;
  /** Handles Command/Control with "=", "-" and "0"; returns the operation that stops it. */
  installZoomKeys(target?: Pick<Window, "addEventListener" | "removeEventListener">): () => void;
}

const ZOOM_KEYS: Readonly<Record<string, ZoomDirection>> = {
  Equal: "in",
  NumpadAdd: "in",
  Minus: "out",
  NumpadSubtract: "out",
  Digit0: "reset",
  Numpad0: "reset",
};

function storedLevel(storage: () => ZoomStorage): number {
  try {
    const text = storage().getItem(ZOOM_STORAGE_KEY);
    const level = text === null || text.trim() === "" ? Number.NaN : Number(text);
    return (ZOOM_LEVELS as readonly number[]).includes(level) ? level : DEFAULT_ZOOM;
  } catch {
    return DEFAULT_ZOOM;
  }
}

export function createZoomController(
  storage: () => ZoomStorage = () => window.localStorage,
  apply: (level: number) => Promise<void> = setWebviewZoom,
): ZoomController {
  let level = storedLevel(storage);

  const controller: ZoomController = {
    current: () => level,

    async stepZoom(direction) {
      const index = (ZOOM_LEVELS as readonly number[]).indexOf(level);
      const next =
        direction === "reset"
          ? DEFAULT_ZOOM
          : ZOOM_LEVELS[Math.min(ZOOM_LEVELS.length - 1, Math.max(0, index + (direction === "in" ? 1 : -1)))]!;
      if (next === level) return level;
      level = next;
      try {
        storage().setItem(ZOOM_STORAGE_KEY, String(next));
      } catch {
        // The level still applies for this session.
      }
      await apply(next).catch(() => console.error("Could not update app zoom"));
      return level;
    },

    async restoreZoom() {
      await apply(level).catch(() => console.error("Could not restore app zoom"));
    },

    installZoomKeys(target = window) {
      const onKeyDown = (event: Event) => {
        const key = event as KeyboardEvent;
        if (!(key.metaKey || key.ctrlKey) || key.altKey) return;
        if (!Object.hasOwn(ZOOM_KEYS, key.code)) return;
        const direction = ZOOM_KEYS[key.code]!;
        key.preventDefault();
        void controller.stepZoom(direction);
      };
      target.addEventListener("keydown", onKeyDown, true);
      return () => target.removeEventListener("keydown", onKeyDown, true);
    },
  };
  return controller;
}

let pageZoom: ZoomController | undefined;

/** The page's one zoom controller, made on first use. */
export function zoom(): ZoomController {
  pageZoom ??= createZoomController();
  return pageZoom;
}

export const stepZoom = (direction: ZoomDirection) => zoom().stepZoom(direction);
export const restoreZoom = () => zoom().restoreZoom();
export const installZoomKeys = () => zoom().installZoomKeys();
