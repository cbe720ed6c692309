import { ProductLoader } from "./ProductLoader";

export interface LoadingIndicatorProps {
  ariaLabel?: string;
  compact?: boolean;
}

export function LoadingIndicator({ ariaLabel = "Loading", compact = false }: LoadingIndicatorProps) {
  return (
    <div className={compact ? "loading-indicator compact" : "loading-indicator"} data-testid="loading-indicator">
      <ProductLoader label={ariaLabel} compact={compact} />
    </div>
  );
}
