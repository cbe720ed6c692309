export const WEB_URL_LIMIT = 2048;

/** The normalised form of an acceptable http(s) link without credentials, or undefined. */
export function safeWebUrl(text: string): string | undefined {
  if (text.length === 0 || text.length > WEB_URL_LIMIT || /\s/.test(text)) return undefined;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  if (url.hostname === "" || url.username !== "" || url.password !== "") return undefined;
  return url.href;
}
