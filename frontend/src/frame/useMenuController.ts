// One pop-up menu open at a time per owner: focus on its first enabled item, arrow keys among enabled items,
// Escape back to the trigger; a press outside both menu and trigger, or focus leaving them (Tab), closes it.
// The menu's keys act only while the focus is inside it.
// The menu element goes on `setMenu`, a ref that keeps its identity: an inline ref is detached and attached again on
// every render of the menu's owner, and a focus the renderer gives back meanwhile (as when its row moves in the DOM)
// would land "outside" a menu that is not there.
import { useCallback, useEffect, useRef, useState } from "react";
import { listKeyIndex } from "./listKeyIndex";

const ITEM_SELECTOR = "[role='menuitem']:not([disabled]):not([aria-disabled='true'])";

export interface MenuController {
  openId: string | null;
  menuRef: React.RefObject<HTMLElement | null>;
  /** The ref callback for the open menu's element. */
  setMenu(element: HTMLElement | null): void;
  triggerRef: React.RefObject<HTMLElement | null>;
  closeMenu(): void;
  toggleMenu(id: string, trigger: HTMLElement | null): void;
  /** Notes where the trigger is: its menu has been placed against it (as it is when it opens). */
  menuPlaced(): void;
  /** Whether the trigger is no longer where its menu was last placed against it. */
  triggerMoved(): boolean;
}

const placeOf = (element: HTMLElement | null) => {
  const rect = element?.getBoundingClientRect();
  return rect ? `${rect.left},${rect.top}` : "";
};

export function useMenuController(): MenuController {
  const [openId, setOpenId] = useState<string | null>(null);
  const menuRef = useRef<HTMLElement | null>(null);
  const triggerRef = useRef<HTMLElement | null>(null);
  const placedAt = useRef("");

  const setMenu = useCallback((element: HTMLElement | null) => void (menuRef.current = element), []);
  const closeMenu = useCallback(() => setOpenId(null), []);
  const toggleMenu = useCallback((id: string, trigger: HTMLElement | null) => {
    triggerRef.current = trigger;
    placedAt.current = placeOf(trigger);
    setOpenId((current) => (current === id ? null : id));
  }, []);
  const menuPlaced = useCallback(() => void (placedAt.current = placeOf(triggerRef.current)), []);
  const triggerMoved = useCallback(
    () => !triggerRef.current?.isConnected || placeOf(triggerRef.current) !== placedAt.current,
    [],
  );

  useEffect(() => {
    if (openId === null) return;
    const items = () => Array.from(menuRef.current?.querySelectorAll<HTMLElement>(ITEM_SELECTOR) ?? []);
    const frame = requestAnimationFrame(() => items()[0]?.focus());

    const inside = (target: EventTarget | null) =>
      target instanceof Node && (menuRef.current?.contains(target) || triggerRef.current?.contains(target));
    // Pointer presses, not clicks: a click on the trigger would toggle the menu open again.
    const onPointerDown = (event: PointerEvent) => {
      if (!inside(event.target)) setOpenId(null);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!inside(event.target)) setOpenId(null);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (!inside(event.target)) return;
      if (event.key === "Escape") {
        event.preventDefault();
        setOpenId(null);
        triggerRef.current?.focus();
        return;
      }
      const list = items();
      const current = list.indexOf(document.activeElement as HTMLElement);
      const next = listKeyIndex(current < 0 ? 0 : current, list.length, event.key);
      if (next === undefined) return;
      event.preventDefault();
      list[next]?.focus();
    };
    // A menu is placed against its trigger when it opens; a resized window would leave it astray. The engine can
    // report a resize that leaves the size as it was (one that settles late): the menu stays then.
    const size = [window.innerWidth, window.innerHeight].join();
    const onResize = () => {
      if ([window.innerWidth, window.innerHeight].join() !== size) setOpenId(null);
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      cancelAnimationFrame(frame);
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("focusin", onFocusIn);
    };
  }, [openId]);

  return { openId, menuRef, setMenu, triggerRef, closeMenu, toggleMenu, menuPlaced, triggerMoved };
}
