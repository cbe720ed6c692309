import { describe, expect, it } from "vitest";
import type { RuntimeStatus } from "./records";
import { isBrisalSignedOut, isSigningReady, preferredBackend } from "./runtimes";

describe("readiness", () => {
  const brisal = (change: Partial<RuntimeStatus>): RuntimeStatus[] => [
    { id: "brisal", label: "Brisal", installed: true, authenticated: true, version: null, canSign: true, ...change },
    { id: "claude", label: "Claude", installed: true, authenticated: false, version: null },
    { id: "codex", label: "ChatGPT", installed: true, authenticated: true, version: null },
  ];

  it.each([
    [{}, true, false],
    [{ canSign: undefined }, false, false],
    [{ installed: false }, false, false],
    [{ authenticated: false, canSign: false }, false, true],
    [{ authenticated: false }, false, false],
  ])("reads %o as signing-ready %s and signed-out %s", (change, ready, signedOut) => {
    expect(isSigningReady(brisal(change))).toBe(ready);
    expect(isBrisalSignedOut(brisal(change))).toBe(signedOut);
  });

  it("prefers the requested agent, else the first signed-in one, never the product", () => {
    expect(preferredBackend(brisal({}), "claude")).toBe("codex");
    expect(preferredBackend(brisal({}), "codex")).toBe("codex");
    expect(preferredBackend([], "claude")).toBe("claude");
  });
});
