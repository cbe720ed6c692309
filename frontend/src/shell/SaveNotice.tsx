// The notice above the view while a document cannot be saved, could not be read at start-up, or the
// conversations are nearly full.
import { TriangleAlert } from "lucide-react";
import { useAppState } from "../controller/context";
import { saveNotice } from "../bridge/saveNotice";

export function SaveNotice() {
  const troubles = useAppState((state) => state.saveTroubles);
  const unreadable = useAppState((state) => state.unreadableDocuments);
  const notice = saveNotice(troubles, unreadable);
  if (!notice) return null;
  return (
    <div
      className={notice.role === "alert" ? "save-notice failed" : "save-notice"}
      role={notice.role}
      data-testid="save-notice"
    >
      <TriangleAlert className="save-notice-icon" size={16} aria-hidden="true" />
      <p>
        <strong>{notice.title}.</strong> {notice.text}
      </p>
    </div>
  );
}
