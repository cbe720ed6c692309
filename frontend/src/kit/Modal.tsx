// A modal dialog drawn in a layer at the end of the document body, above the views.
import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useDialogFocus } from "./dialogFocus";

export type ModalLayer = "dialog" | "signin" | "editor";

export interface ModalProps {
  open: boolean;
  close: () => void;
  /** The id of the dialog's title. */
  labelledBy: string;
  /** Whether a press on the dimmed backdrop closes the dialog. */
  closeOnBackdrop?: boolean;
  returnFocus?: HTMLElement | null;
  className?: string;
  layer?: ModalLayer;
  /** Focus the dialog itself when it opens. */
  autoFocus?: boolean;
  testId?: string;
  children: ReactNode;
}

export function Modal(props: ModalProps) {
  if (!props.open) return null;
  return createPortal(<ModalBody {...props} />, document.body);
}

function ModalBody({
  close,
  labelledBy,
  closeOnBackdrop = false,
  returnFocus,
  className,
  layer = "dialog",
  autoFocus = true,
  testId,
  children,
}: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogFocus(true, ref, close, returnFocus);
  return (
    <div
      className={`modal-backdrop layer-${layer}`}
      onMouseDown={(event) => {
        if (closeOnBackdrop && event.target === event.currentTarget) close();
      }}
    >
      <div
        ref={(element) => {
          ref.current = element;
          if (element && autoFocus && !element.contains(document.activeElement)) element.focus();
        }}
        className={className ? `modal ${className}` : "modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        data-testid={testId}
      >
        {children}
      </div>
    </div>
  );
}
