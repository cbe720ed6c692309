import { Paperclip } from "lucide-react";
import { DROP_DETAIL, DROP_TITLE } from "./texts";

export function DropOverlay() {
  return (
    <div className="drop-overlay" data-testid="drop-overlay">
      <div className="drop-overlay-card">
        <Paperclip size={22} aria-hidden />
        <strong>{DROP_TITLE}</strong>
        <span>{DROP_DETAIL}</span>
      </div>
    </div>
  );
}
