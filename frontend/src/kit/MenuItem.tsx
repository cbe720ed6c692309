import type { LucideIcon } from "lucide-react";

interface MenuItemProps {
  icon: LucideIcon;
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
}

/** One item of a row's menu in a full-page view. */
export function MenuItem({ icon: Icon, label, onSelect, disabled = false, danger = false }: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={danger ? "view-menu-item danger" : "view-menu-item"}
      disabled={disabled}
      onClick={onSelect}
    >
      <Icon size={15} aria-hidden />
      {label}
    </button>
  );
}
