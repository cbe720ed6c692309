import { describe, expect, it } from "vitest";
import { safeWebUrl } from "./safeWebUrl";

describe("safeWebUrl", () => {
  it.each([
    ["https://example.com", "https://example.com/"],
    ["http://Example.com:8080/a?b=c#d", "http://example.com:8080/a?b=c#d"],
    ["https://example.com/" + "a".repeat(2048 - 20), "https://example.com/" + "a".repeat(2048 - 20)],
  ])("accepts %s", (text, expected) => {
    expect(safeWebUrl(text)).toBe(expected);
  });

  it.each([
    ["empty", ""],
    ["too long", "https://example.com/" + "a".repeat(2048 - 19)],
    ["a space", "https://example.com/a b"],
    ["a tab", "https://example.com/\ta"],
    ["relative", "notes.txt"],
    ["file scheme", "file:notes.txt"],
    ["mail scheme", "mailto:a@example.com"],
    ["script scheme", "javascript:alert(1)"],
    ["footnote anchor", "#user-content-fn-1"],
    ["user name", "https://user@example.com/"],
    ["password", "https://:secret@example.com/"],
  ])("refuses %s", (_name, text) => {
    expect(safeWebUrl(text)).toBeUndefined();
  });
});
