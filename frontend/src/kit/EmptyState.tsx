import type { LucideIcon } from "lucide-react";

export interface EmptyStateAction {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  icon?: LucideIcon;
}

export interface EmptyStateProps {
  icon: LucideIcon;
  title: string;
  description?: string;
  action?: EmptyStateAction;
  secondaryAction?: EmptyStateAction;
  compact?: boolean;
  softIcon?: boolean;
}

function ActionButton({ action, className }: { action: EmptyStateAction; className: string }) {
  const Icon = action.icon;
  return (
    <button type="button" className={className} onClick={action.onClick} disabled={action.disabled}>
      {Icon && <Icon size={14} aria-hidden />}
      {action.label}
    </button>
  );
}

export function EmptyState({
  icon: Icon,
  title,
  description,
  action,
  secondaryAction,
  compact,
  softIcon,
}: EmptyStateProps) {
  const className = ["empty-state", compact && "compact", softIcon && "soft-icon"].filter(Boolean).join(" ");
  return (
    <section className={className} data-testid="empty-state">
      <span className="empty-state-icon" aria-hidden>
        <Icon size={21} />
      </span>
      <h2>{title}</h2>
      {description && <p>{description}</p>}
      {(action || secondaryAction) && (
        <div className="empty-state-actions">
          {action && <ActionButton action={action} className="empty-state-primary" />}
          {secondaryAction && <ActionButton action={secondaryAction} className="empty-state-secondary" />}
        </div>
      )}
    </section>
  );
}
