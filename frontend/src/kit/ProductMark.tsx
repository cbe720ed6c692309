// The product emblem: three stacked parts forming a stylised "B".
import { memo } from "react";

export interface ProductMarkProps {
  /** Accessible label; without one the mark is decorative. */
  label?: string;
  size?: number;
  className?: string;
}

export const ProductMark = memo(function ProductMark({ label, size = 28, className }: ProductMarkProps) {
  const labelled = label ? { role: "img", "aria-label": label } : { "aria-hidden": true };
  return (
    <svg
      className={className ? `product-mark ${className}` : "product-mark"}
      width={size}
      height={size}
      viewBox="0 0 32 32"
      focusable="false"
      {...labelled}
    >
      <rect className="product-mark-part product-mark-part-1" x="5" y="4" width="7" height="24" rx="3.5" />
      <path className="product-mark-part product-mark-part-2" d="M14 4h7.5a6 6 0 0 1 0 12H14z" />
      <path className="product-mark-part product-mark-part-3" d="M14 16h8.5a6 6 0 0 1 0 12H14z" />
    </svg>
  );
});
