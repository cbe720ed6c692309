import { ProductMark } from "./ProductMark";

export const DEFAULT_LOADER_LABEL = "Loading Brisal";

export interface ProductLoaderProps {
  label?: string;
  /** The emblem alone, without the word. */
  compact?: boolean;
}

/** The animated emblem and word; it stays still when reduced motion is asked for (styles.css). */
export function ProductLoader({ label = DEFAULT_LOADER_LABEL, compact = false }: ProductLoaderProps) {
  return (
    <div className={compact ? "product-loader compact" : "product-loader"} role="status" aria-label={label}>
      <ProductMark size={compact ? 28 : 40} className="product-loader-mark" />
      {!compact && (
        <span className="product-loader-word" aria-hidden="true">
          Brisal
        </span>
      )}
    </div>
  );
}
