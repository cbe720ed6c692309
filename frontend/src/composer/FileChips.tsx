import { FileText, X } from "lucide-react";
import { memo } from "react";
import type { AttachmentUpload } from "../client/records";
import { REMOVE_FILE_PREFIX } from "./texts";

export interface FileChipsProps {
  files: AttachmentUpload[];
  remove: (file: AttachmentUpload) => void;
}

export const FileChips = memo(function FileChips({ files, remove }: FileChipsProps) {
  if (files.length === 0) return null;
  return (
    <ul className="file-chips" data-testid="file-chips">
      {files.map((file, index) => (
        <li key={index} className="file-chip">
          {file.mediaType.startsWith("image/") ? (
            <img src={file.dataUrl} alt="" className="file-chip-thumb" />
          ) : (
            <FileText size={14} aria-hidden />
          )}
          <span className="file-chip-name">{file.name}</span>
          <button
            type="button"
            className="file-chip-remove"
            aria-label={REMOVE_FILE_PREFIX + file.name}
            title={REMOVE_FILE_PREFIX + file.name}
            onClick={() => remove(file)}
          >
            <X size={12} aria-hidden />
          </button>
        </li>
      ))}
    </ul>
  );
});
