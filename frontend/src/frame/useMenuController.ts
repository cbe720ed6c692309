// One pop-up menu open at a time per owner: focus on its first enabled item, arrow keys among enabled items,
// Escape back to the trigger; a press outside both menu and trigger, or focus leaving them (Tab), closes it.
// The menu's keys act only while the focus is inside it.
import { useCallback, useEffect, useRef, useState } from "react";
import { listKeyIndex } from "./listKeyIndex";

const ITEM_SELECTOR = "[role='menuitem']:not([disabled]):not([aria-disabled='true'])";

export interface MenuController {
  openId: string | null;
  menuRef: React.RefObject<HTMLElement | null>;
  triggerRef: React.RefObject<HTMLElement | null>;
  closeMenu(): void;
  toggleMenu(id: string, trigger: HTMLElement | null): void;
}

export function useMenuController(): MenuController {
  const [openId, setOpenId] = useState<string | null>(null);
  const menuRef = useRef<HTMLElement | null>(null);
  const triggerRef = useRef<HTMLElement | null>(null);

  const closeMenu = useCallback(() => setOpenId(null), []);
  const toggleMenu = useCallback((id: string, trigger: HTMLElement | null) => {
    triggerRef.current = trigger;
    setOpenId((current) => (current === id ? null : id));
  }, []);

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

  return { openId, menuRef, triggerRef, closeMenu, toggleMenu };
}
