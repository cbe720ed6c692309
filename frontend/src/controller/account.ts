// The product account's sign-in and signing-key steps, each confirmed by a fresh probe.
import { saveBrisalSigningKey, signInAgent } from "../bridge/commands";
import type { RuntimeStatus, SigninEvent } from "../client/records";
import { isSigningReady } from "../client/runtimes";

export const BRISAL_AUTH_INCOMPLETE = "Brisal authentication is incomplete";
export const BRISAL_SIGNING_UNAVAILABLE = "Brisal signing is unavailable";

export type Refresh = () => Promise<RuntimeStatus[]>;

export async function signInBrisal(
  refresh: Refresh,
  onEvent: (event: SigninEvent) => void = () => {},
  signIn: typeof signInAgent = signInAgent,
): Promise<RuntimeStatus[]> {
  await signIn("brisal", onEvent);
  const runtimes = await refresh();
  if (!runtimes.some((runtime) => runtime.id === "brisal" && runtime.authenticated)) throw BRISAL_AUTH_INCOMPLETE;
  return runtimes;
}

export async function saveSigningKeyAndVerify(
  key: string,
  refresh: Refresh,
  save: (key: string) => Promise<void> = saveBrisalSigningKey,
): Promise<RuntimeStatus[]> {
  await save(key);
  const runtimes = await refresh();
  if (!isSigningReady(runtimes)) throw BRISAL_SIGNING_UNAVAILABLE;
  return runtimes;
}
