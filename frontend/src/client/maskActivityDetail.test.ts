import { describe, expect, it } from "vitest";
import { maskActivityDetail } from "./maskActivityDetail";
import { PRODUCT_SHORT_FORM } from "./product";

describe("maskActivityDetail", () => {
  it("uses the product's short form", () => {
    expect(PRODUCT_SHORT_FORM).toBe("brs");
  });

  it.each([
    ["signing key", "key brsk1.eyJhIjoi_x-y.z done", "key brsk1.[redacted] done"],
    ["live token", "token=brs_live_AbC123", "token=brs_live_[redacted]"],
    ["both, repeated", "brsk1.a brs_live_b brsk1.c", "brsk1.[redacted] brs_live_[redacted] brsk1.[redacted]"],
    ["prefix without a token", "prefix brsk1. only", "prefix brsk1. only"],
    ["prefixes in another case stay", "BRSK1.abc Brs_live_abc brs_LIVE_abc", "BRSK1.abc Brs_live_abc brs_LIVE_abc"],
    ["bearer in any case", "auth: bearer abc.def-1", "auth: Bearer [redacted]"],
    ["bearer with several blanks", "BEARER \t tok", "Bearer [redacted]"],
    ["bearer without a token", "Bearer ", "Bearer "],
    ["plain text", "Changed launch at login", "Changed launch at login"],
  ])("%s", (_, text, expected) => {
    expect(maskActivityDetail(text)).toBe(expected);
  });

  it("cuts to 500 units after masking, never inside a surrogate pair", () => {
    expect(maskActivityDetail("x".repeat(600))).toHaveLength(500);
    const masked = maskActivityDetail(`brsk1.${"a".repeat(1000)} tail`);
    expect(masked).toBe("brsk1.[redacted] tail");
    const split = maskActivityDetail(`${"x".repeat(499)}\u{1F600}`);
    expect(split).toBe("x".repeat(499));
  });
});
