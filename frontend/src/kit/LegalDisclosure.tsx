import { Info, X } from "lucide-react";
import { useRef, useState } from "react";
import { DISCLOSURE_TITLES, NOTICE, type DisclosureSurface } from "../client/legalNotice";
import { Modal } from "./Modal";

/** The text up to and including its first full stop. */
export function firstSentence(text: string): string {
  const end = text.indexOf(".");
  return end < 0 ? text : text.slice(0, end + 1);
}

export function LegalDisclosure({ surface }: { surface: DisclosureSurface }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const text = NOTICE.disclosures[surface];
  const title = DISCLOSURE_TITLES[surface];
  const titleId = `disclosure-${surface}-title`;
  return (
    <p className="legal-disclosure">
      {firstSentence(text)}{" "}
      <button
        ref={button}
        type="button"
        className="icon-button disclosure-button"
        aria-label={`Read full disclaimer: ${title}`}
        onClick={() => setOpen(true)}
      >
        <Info size={13} aria-hidden="true" />
      </button>
      <Modal
        open={open}
        close={() => setOpen(false)}
        labelledBy={titleId}
        closeOnBackdrop
        returnFocus={button.current}
        className="disclosure-dialog"
      >
        <div className="dialog-header">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close disclaimer" onClick={() => setOpen(false)}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        <p className="disclosure-text">{text}</p>
      </Modal>
    </p>
  );
}
