// Bundled with the parser and its shared cases into one script that runs inside the real page.
import { parseActionLink } from "../../frontend/src/client/actionLinks";
import { actionLinkCases, NOW } from "../../frontend/src/client/actionLinks.cases";

/** Every case with the request the page's own URL parser yields at the fixed instant, as JSON. */
export function run() {
  const cases = actionLinkCases().map((entry) => ({ ...entry, actual: parseActionLink(entry.link, NOW) }));
  return JSON.stringify({ zone: Intl.DateTimeFormat().resolvedOptions().timeZone, cases });
}
