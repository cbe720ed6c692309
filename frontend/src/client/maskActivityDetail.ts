import { LIVE_TOKEN_PREFIX, SIGNING_KEY_PREFIX } from "./product";
import { cutUnits } from "./text";

export const ACTIVITY_DETAIL_LIMIT = 500;

const TOKEN = "[A-Za-z0-9._-]+";
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

const SIGNING_KEY = new RegExp(escape(SIGNING_KEY_PREFIX) + TOKEN, "g");
const LIVE_TOKEN = new RegExp(escape(LIVE_TOKEN_PREFIX) + TOKEN, "g");
const BEARER = new RegExp(`bearer\\s+${TOKEN}`, "gi");

/** An activity detail with signing keys, live tokens and bearer tokens hidden, cut to 500 units. */
export function maskActivityDetail(text: string): string {
  const masked = text
    .replace(SIGNING_KEY, `${SIGNING_KEY_PREFIX}[redacted]`)
    .replace(LIVE_TOKEN, `${LIVE_TOKEN_PREFIX}[redacted]`)
    .replace(BEARER, "Bearer [redacted]");
  return cutUnits(masked, ACTIVITY_DETAIL_LIMIT);
}
