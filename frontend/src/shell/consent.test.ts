import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { buildConsent, isValidConsent } from "./consent";
import { NOTICE } from "../client/legalNotice";

const ALL = { interface: true, "ai-tools": true, risks: true, terms: true };
const valid = { version: "2026-09-14", acceptedAt: "2026-09-15T10:00:00.000Z", acknowledgements: ALL };

describe("isValidConsent", () => {
  it.each([
    ["the stored document", valid, true],
    ["extra top-level keys", { ...valid, note: "kept" }, true],
    ["a time without milliseconds", { ...valid, acceptedAt: "2026-09-15T10:00:00Z" }, false],
    ["an offset instead of Z", { ...valid, acceptedAt: "2026-09-15T10:00:00.000+00:00" }, false],
    ["30 February", { ...valid, acceptedAt: "2026-02-30T10:00:00.000Z" }, false],
    ["hour 24", { ...valid, acceptedAt: "2026-09-15T24:00:00.000Z" }, false],
    ["a date alone", { ...valid, acceptedAt: "2026-09-15" }, false],
    ["a fifth acknowledgement", { ...valid, acknowledgements: { ...ALL, extra: true } }, false],
    ["a missing acknowledgement", { ...valid, acknowledgements: { ...ALL, terms: undefined } }, false],
    ["the value 1", { ...valid, acknowledgements: { ...ALL, risks: 1 } }, false],
    ["the text true", { ...valid, acknowledgements: { ...ALL, interface: "true" } }, false],
    ["the previous notice", { ...valid, version: "2026-01-01" }, false],
    ["no version", { acceptedAt: valid.acceptedAt, acknowledgements: ALL }, false],
    ["acknowledgements as a list", { ...valid, acknowledgements: [true, true, true, true] }, false],
    ["a list", [valid], false],
    ["null", null, false],
  ])("%s", (_name, value, expected) => {
    expect(isValidConsent(value)).toBe(expected);
  });

  it("accepts what the form builds", () => {
    const consent = buildConsent(ALL, new Date(Date.UTC(2026, 8, 15, 10, 0, 0, 7)));
    expect(consent.acceptedAt).toBe("2026-09-15T10:00:00.007Z");
    expect(isValidConsent(consent)).toBe(true);
  });
});

describe("the page's notice", () => {
  it("is identical to the application's", () => {
    const source = readFileSync(resolve(process.cwd(), "../src/app/legal_notice.cpp"), "utf8");
    const json = source.slice(source.indexOf('R"json(') + 7, source.indexOf(')json"'));
    expect(NOTICE).toEqual(JSON.parse(json));
  });
});
