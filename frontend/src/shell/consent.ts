import type { LegalConsent } from "../client/records";
import { NOTICE } from "../client/legalNotice";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const UTC_MILLISECONDS = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

/** Exactly the notice's acknowledgements, each mapped to true. */
export function acknowledgesAll(acknowledgements: Record<string, unknown>): boolean {
  return (
    Object.keys(acknowledgements).length === NOTICE.acknowledgements.length &&
    NOTICE.acknowledgements.every(({ id }) => Object.hasOwn(acknowledgements, id) && acknowledgements[id] === true)
  );
}

/** A UTC time with milliseconds that names a real instant (no rolled-over dates such as 30 February). */
function isUtcMilliseconds(value: unknown): boolean {
  if (typeof value !== "string" || !UTC_MILLISECONDS.test(value)) return false;
  const time = Date.parse(value);
  return Number.isFinite(time) && new Date(time).toISOString() === value;
}

export function isValidConsent(value: unknown): value is LegalConsent {
  return (
    isObject(value) &&
    value.version === NOTICE.version &&
    isUtcMilliseconds(value.acceptedAt) &&
    isObject(value.acknowledgements) &&
    acknowledgesAll(value.acknowledgements)
  );
}

export function buildConsent(checked: Record<string, boolean>, now: Date): LegalConsent {
  const acknowledgements: Record<string, true> = {};
  for (const { id } of NOTICE.acknowledgements) if (checked[id]) acknowledgements[id] = true;
  return { version: NOTICE.version, acceptedAt: now.toISOString(), acknowledgements };
}
