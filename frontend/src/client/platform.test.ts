import { describe, expect, it } from "vitest";
import { keyPlatform, shortcutLabel } from "./platform";

describe("key platform", () => {
  it.each([
    ["Linux x86_64", "linux"],
    ["", "linux"],
    ["MacIntel", "mac"],
    ["iPad", "mac"],
  ] as const)("platform %j is %s", (platform, expected) => {
    expect(keyPlatform({ platform })).toBe(expected);
  });

  it("writes shortcuts in the platform's words", () => {
    expect([shortcutLabel("1", "linux"), shortcutLabel("Enter", "linux"), shortcutLabel(",", "mac")]).toEqual([
      "Ctrl+1",
      "Ctrl+Enter",
      "⌘,",
    ]);
    expect(shortcutLabel("Enter")).toBe("Ctrl+Enter");
  });
});
