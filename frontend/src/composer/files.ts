import type { AttachmentUpload } from "../client/records";
import { FILE_READ_FAILED, FILES_TOO_LARGE, FILE_TOO_LARGE, TOO_MANY_FILES, UNSUPPORTED_FILE } from "./texts";

export const MAX_FILES = 5;
export const MAX_FILE_BYTES = 10_485_760;
export const MAX_TOTAL_BYTES = 26_214_400;

const BY_EXTENSION: Record<string, string> = {
  pdf: "application/pdf",
  txt: "text/plain",
  md: "text/markdown",
  markdown: "text/markdown",
  csv: "text/csv",
  json: "application/json",
};

/** The media type a picked file is attached under, or undefined when it cannot be attached. */
export function composerMediaType(file: { name: string; type: string }): string | undefined {
  if (file.type.startsWith("image/")) return file.type;
  const dot = file.name.lastIndexOf(".");
  const extension = (dot < 0 ? file.name : file.name.slice(dot + 1)).toLowerCase();
  return Object.hasOwn(BY_EXTENSION, extension) ? BY_EXTENSION[extension] : undefined;
}

/** Bytes a held file stands for: three quarters of its data URL text, rounded up. */
export const heldBytes = (upload: AttachmentUpload) => Math.ceil((upload.dataUrl.length * 3) / 4);

/** The error text of the first check a new batch fails, or undefined when it may be read. */
export function checkBatch(
  held: readonly AttachmentUpload[],
  batch: readonly { name: string; type: string; size: number }[],
): string | undefined {
  if (held.length + batch.length > MAX_FILES) return TOO_MANY_FILES;
  if (batch.some((file) => composerMediaType(file) === undefined)) return UNSUPPORTED_FILE;
  if (batch.some((file) => file.size > MAX_FILE_BYTES)) return FILE_TOO_LARGE;
  const total = held.reduce((sum, upload) => sum + heldBytes(upload), 0) + batch.reduce((sum, f) => sum + f.size, 0);
  if (total > MAX_TOTAL_BYTES) return FILES_TOO_LARGE;
  return undefined;
}

export function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(reader.error));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/**
 * Checks and reads a batch: the uploads to append, or the error text. `reading` are the files of batches still
 * being read, which count as held.
 */
export async function prepareBatch(
  held: readonly AttachmentUpload[],
  batch: readonly File[],
  read: (file: File) => Promise<string> = readDataUrl,
  reading: readonly File[] = [],
): Promise<{ uploads: AttachmentUpload[] } | { error: string }> {
  const error = checkBatch(held, [...reading, ...batch]);
  if (error) return { error };
  try {
    const urls = await Promise.all(batch.map(read));
    return {
      uploads: batch.map((file, index) => ({
        name: file.name,
        mediaType: composerMediaType(file)!,
        dataUrl: urls[index]!,
      })),
    };
  } catch {
    return { error: FILE_READ_FAILED };
  }
}
