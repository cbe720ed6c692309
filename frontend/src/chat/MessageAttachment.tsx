import { FileText } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { readChatAttachment } from "../bridge/commands";
import type { StagedAttachment } from "../client/records";

export interface MessageAttachmentProps {
  attachment: StagedAttachment;
  read?: (path: string, mediaType: string) => Promise<string>;
}

export const MessageAttachment = memo(function MessageAttachment({
  attachment,
  read = readChatAttachment,
}: MessageAttachmentProps) {
  const [preview, setPreview] = useState<{ path: string; url: string } | undefined>(undefined);
  const { path, mediaType, name } = attachment;
  useEffect(() => {
    if (!mediaType.startsWith("image/")) return;
    let current = true;
    read(path, mediaType).then(
      (url) => {
        if (current) setPreview({ path, url });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [path, mediaType, read]);

  const url = preview?.path === path ? preview.url : undefined;
  return (
    <span className="message-attachment" data-testid="message-attachment">
      {url ? <img src={url} alt={name} width={46} height={34} /> : <FileText size={14} aria-hidden />}
      <span className="message-attachment-name">{name}</span>
    </span>
  );
});
