import { describe, expect, it } from "vitest";
import type { AttachmentUpload, SkillInfo } from "../client/records";
import { checkBatch, composerMediaType, prepareBatch } from "./files";
import { composerKeyAction, recallText, type KeyPress, type KeyState } from "./keys";
import { placeholderIndex } from "./placeholder";
import { menuEntries, slashQuery } from "./slash";
import { FILES_TOO_LARGE, FILE_READ_FAILED, FILE_TOO_LARGE, TOO_MANY_FILES, UNSUPPORTED_FILE } from "./texts";

describe("composerMediaType", () => {
  it.each([
    ["photo.heic", "image/heic", "image/heic"],
    ["a.pdf", "", "application/pdf"],
    ["notes.MARKDOWN", "", "text/markdown"],
    ["notes.md", "", "text/markdown"],
    ["data.csv", "text/csv", "text/csv"],
    ["x.json", "", "application/json"],
    ["pdf", "", "application/pdf"],
    ["README", "", undefined],
    ["run.sh", "text/x-sh", undefined],
    ["a.pdf.exe", "", undefined],
  ])("%s (%s) gives %s", (name, type, expected) => {
    expect(composerMediaType({ name, type })).toBe(expected);
  });
});

const held = (count: number, dataUrlLength = 8): AttachmentUpload[] =>
  Array.from({ length: count }, (_, i) => ({
    name: `h${i}.txt`,
    mediaType: "text/plain",
    dataUrl: "x".repeat(dataUrlLength),
  }));
const file = (name: string, size: number) => ({ name, type: "", size });

describe("checkBatch", () => {
  it.each([
    ["3 held and 3 more", held(3), [file("a.txt", 1), file("b.txt", 1), file("c.txt", 1)], TOO_MANY_FILES],
    ["5 in all", held(3), [file("a.txt", 1), file("b.txt", 1)], undefined],
    ["count before type", held(5), [file("README", 1)], TOO_MANY_FILES],
    ["no media type", [], [file("a.txt", 1), file("README", 1)], UNSUPPORTED_FILE],
    ["exactly 10 MiB", [], [file("a.txt", 10_485_760)], undefined],
    ["one byte more", [], [file("a.txt", 10_485_761)], FILE_TOO_LARGE],
    [
      "held data URLs count three quarters, rounded up",
      held(1, 6_990_507),
      [file("a.txt", 10_485_760), file("b.txt", 10_485_760)],
      FILES_TOO_LARGE,
    ],
    ["just within the total", held(1, 6_990_506), [file("a.txt", 10_485_760), file("b.txt", 10_485_760)], undefined],
  ])("%s", (_name, existing, batch, expected) => {
    expect(checkBatch(existing, batch)).toBe(expected);
  });

  it("reads a batch in order, and adds nothing when one read fails", async () => {
    const files = [new File(["a"], "a.txt"), new File(["b"], "b.png", { type: "image/png" })];
    expect(await prepareBatch([], files)).toEqual({
      uploads: [
        { name: "a.txt", mediaType: "text/plain", dataUrl: "data:application/octet-stream;base64,YQ==" },
        { name: "b.png", mediaType: "image/png", dataUrl: "data:image/png;base64,Yg==" },
      ],
    });
    const failing = (f: File) => (f.name === "b.png" ? Promise.reject(new Error("gone")) : Promise.resolve("data:,"));
    expect(await prepareBatch([], files, failing)).toEqual({ error: FILE_READ_FAILED });
  });
});

const skills: SkillInfo[] = ["alpha", "beta", "gamma"].map((name) => ({
  name,
  description: `${name} helper`,
  path: `/skills/${name}/SKILL.md`,
  content: "",
  source: "user",
}));

describe("slash menu", () => {
  it.each([
    ["/", ""],
    ["/X4", "x4"],
    ["/a-b", "a-b"],
    ["/a b", undefined],
    ["a/", undefined],
    ["/é", undefined],
  ])("%j opens with query %j", (draft, query) => {
    expect(slashQuery(draft)).toBe(query);
  });

  it.each([
    ["", ["swap", "status", "vault", "payment", "x402", "alpha", "beta"]],
    ["x4", ["x402"]],
    ["status", ["status"]],
    ["helper", ["alpha", "beta", "gamma"]],
    ["nothing", []],
  ])("query %j lists %j", (query, ids) => {
    expect(menuEntries(query, skills).map((entry) => entry.id)).toEqual(ids);
  });

  it("turns a skill into a prompt that reads it", () => {
    expect(menuEntries("gamma", skills)[0]!.prompt).toBe(
      "Read the installed skill at /skills/gamma/SKILL.md and follow it for this conversation. Start by asking for any inputs the skill requires.",
    );
  });
});

describe("placeholderIndex", () => {
  it.each([
    ["a", 1],
    ["abc", 0],
    ["", 0],
    ["😀", 0xd83d % 6],
  ])("%j gives %i", (id, index) => {
    expect(placeholderIndex(id)).toBe(index);
  });
});

const press = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  composing: false,
  ...extra,
});
const state = (extra: Partial<KeyState> = {}): KeyState => ({
  menuEntries: 0,
  draft: "hi",
  files: 0,
  running: false,
  recall: undefined,
  ...extra,
});

describe("composer keys", () => {
  it.each<[string, KeyPress, KeyState, string]>([
    ["Enter sends", press("Enter"), state(), "send queue"],
    ["Shift+Enter breaks the line", press("Enter", { shiftKey: true }), state(), "none"],
    ["Enter while composing", press("Enter", { composing: true }), state(), "none"],
    ["Ctrl+Enter with no turn", press("Enter", { ctrlKey: true }), state(), "send queue"],
    ["Cmd+Enter while running", press("Enter", { metaKey: true }), state({ running: true }), "send interrupt"],
    ["Ctrl+Enter while running", press("Enter", { ctrlKey: true }), state({ running: true }), "send interrupt"],
    ["Enter while running queues", press("Enter"), state({ running: true }), "send queue"],
    ["menu ArrowDown", press("ArrowDown"), state({ menuEntries: 3 }), "menu-move 1"],
    ["menu ArrowUp", press("ArrowUp"), state({ menuEntries: 3 }), "menu-move -1"],
    ["menu Enter", press("Enter"), state({ menuEntries: 3 }), "menu-choose"],
    ["menu Shift+Enter", press("Enter", { shiftKey: true }), state({ menuEntries: 3 }), "menu-choose"],
    ["menu Enter while composing", press("Enter", { composing: true }), state({ menuEntries: 3 }), "none"],
    ["menu Escape", press("Escape"), state({ menuEntries: 3 }), "menu-clear"],
    ["empty menu: Enter sends", press("Enter"), state({ menuEntries: 0, draft: "/zz" }), "send queue"],
    ["ArrowUp recalls", press("ArrowUp"), state({ draft: "", recall: "last" }), "recall last"],
    ["ArrowUp without a message", press("ArrowUp"), state({ draft: "" }), "none"],
    ["ArrowUp with a draft", press("ArrowUp"), state({ recall: "last" }), "none"],
    ["ArrowUp with files", press("ArrowUp"), state({ draft: "", files: 1, recall: "last" }), "none"],
    ["Backspace removes a file", press("Backspace"), state({ draft: "", files: 2 }), "remove-last-file"],
    ["Backspace in text", press("Backspace"), state({ files: 2 }), "none"],
  ])("%s", (_name, key, current, expected) => {
    const action = composerKeyAction(key, current);
    const text =
      action.kind === "send"
        ? `send ${action.mode}`
        : action.kind === "menu-move"
          ? `menu-move ${action.step}`
          : action.kind === "recall"
            ? `recall ${action.text}`
            : action.kind;
    expect(text).toBe(expected);
  });

  it("recalls the latest user text without attachments", () => {
    const at = { name: "a", mediaType: "text/plain", path: "/a", size: 1 };
    expect(
      recallText([
        { id: "1", role: "user", text: "first", status: "complete" },
        { id: "2", role: "assistant", text: "answer", status: "complete" },
        { id: "3", role: "user", text: "with file", status: "complete", attachments: [at] },
        { id: "4", role: "user", text: "", status: "complete" },
      ]),
    ).toBe("first");
  });
});
