import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeTransport } from "../../bridge/fakeTransport";
import { setTransport } from "../../bridge/transport";
import type { SkillInfo } from "../../client/records";
import { canSaveSkill, sanitizeSkillName, skillDisplayName, stripFrontMatter } from "./skillForm";
import { SKILLS_TEXTS, SkillsView } from "./SkillsView";

const skill = (
  name: string,
  source: SkillInfo["source"],
  content = `---\nname: ${name}\n---\n\nDo ${name}.`,
): SkillInfo => ({
  name,
  description: `About ${name}`,
  path: `/w/.claude/skills/${name}/SKILL.md`,
  content,
  source,
});

describe("skill form rules", () => {
  it.each([
    ["Morning Portfolio!", "morningportfolio"],
    ["ÄBC-12_x y", "bc-12xy"],
    ["brisal-helper", "brisal-helper"],
  ])("sanitises %j", (typed, kept) => expect(sanitizeSkillName(typed)).toBe(kept));

  it.each<[string, string, string, boolean]>([
    ["morning", "d", "i", true],
    ["a".repeat(64), "d", "i", true],
    ["a".repeat(65), "d", "i", false],
    ["brisal-settings", "d", "i", false],
    ["brisal", "d", "i", false],
    ["morning", "  ", "i", false],
    ["morning", "d", "\n", false],
    ["", "d", "i", false],
  ])("save allowed for %j", (name, description, instructions, allowed) => {
    expect(canSaveSkill(name, description, instructions)).toBe(allowed);
  });

  it.each([
    ["no front matter", "# Title\nbody", "# Title\nbody"],
    ["front matter", "---\nname: a\n---\n\n# Title", "# Title"],
    ["CRLF front matter", "---\r\nname: a\r\n---\r\n# Title", "# Title"],
    ["a rule inside the body stays", "---\nname: a\n---\nText\n---\nMore", "Text\n---\nMore"],
    ["hyphens not at the very start", " ---\nx\n---\nbody", " ---\nx\n---\nbody"],
    ["hyphens inside the name", "---\nname: step---two\n---\n\nFirst body line.\n", "First body line."],
    [
      "hyphens inside the description",
      '---\nname: a\ndescription: "Split sections with --- rules"\n---\n\nBody\n---\nMore\n',
      "Body\n---\nMore",
    ],
    ["a header line with more than the hyphens", "---\nname: a\n--- x\n---\nbody", "body"],
    ["an unclosed header", "---\nname: a\nbody", "---\nname: a\nbody"],
  ])("strips %s", (_name, content, instructions) => expect(stripFrontMatter(content)).toBe(instructions));

  it("display names", () => {
    expect(
      ["brisal", "brisal-settings", "brisal-automations"].map((name) => skillDisplayName({ name, source: "core" })),
    ).toEqual(["Brisal", "Settings", "Automations"]);
    expect(skillDisplayName({ name: "mine", source: "user" })).toBe("mine");
  });
});

let fake: FakeTransport;
let restore: () => void;
beforeEach(() => {
  fake = new FakeTransport();
  restore = setTransport(fake);
});
afterEach(() => restore());

function renderView(
  skills: SkillInfo[] | (() => Promise<SkillInfo[]>) = [skill("brisal", "core"), skill("zeta", "user")],
) {
  fake.answer("list_skills", () => (typeof skills === "function" ? skills() : skills));
  const props = { onTry: vi.fn(), record: vi.fn() };
  render(<SkillsView {...props} />);
  return props;
}

const rowNames = () =>
  screen.queryAllByRole("listitem").map((item) => item.querySelector("strong")?.firstChild?.textContent);

describe("SkillsView states", () => {
  it("loading, then filled", async () => {
    const pending = deferred<SkillInfo[]>();
    renderView(() => pending.promise);
    expect(screen.getByLabelText(SKILLS_TEXTS.loading)).toBeInTheDocument();
    await act(async () => pending.resolve([skill("brisal", "core")]));
    expect(rowNames()).toEqual(["Brisal"]);
    expect(screen.getByText("Core")).toBeInTheDocument();
  });

  it("empty", async () => {
    renderView([]);
    expect(await screen.findByText("No skills yet")).toBeInTheDocument();
    expect(screen.getByText("Create instructions you want to reuse.")).toBeInTheDocument();
  });

  it("error, while the form still works", async () => {
    renderView(() => Promise.reject("boom"));
    expect(await screen.findByRole("alert")).toHaveTextContent(SKILLS_TEXTS.loadFailed);
    expect(screen.queryByText("No skills yet")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "New skill" }));
    expect(screen.getByPlaceholderText("morning-portfolio")).toBeEnabled();
  });
});

describe("SkillsView actions", () => {
  it("a core skill offers only Use in chat", async () => {
    const props = renderView();
    // The loader shows the word too: the list is there once its entry is.
    await userEvent.click(await screen.findByRole("button", { name: "Open Brisal" }));
    expect(screen.getByRole("heading", { name: "Brisal" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Edit" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Use in chat" }));
    expect(props.onTry).toHaveBeenCalledWith(expect.objectContaining({ name: "brisal" }));
  });

  it("typing a new name whose prefix is a listed name keeps the field enabled; saving sorts in", async () => {
    const props = renderView();
    await screen.findByText("zeta");
    fake.answer("save_user_skill", ({ input }) => skill((input as { name: string }).name, "user"));
    await userEvent.click(screen.getByRole("button", { name: "New skill" }));
    const name = screen.getByPlaceholderText("morning-portfolio");
    await userEvent.type(name, "Brisal Helper");
    expect(name).toBeEnabled();
    expect(name).toHaveValue("brisalhelper");
    await userEvent.type(screen.getByPlaceholderText(/Summarize my granted wallets/), "Helps");
    await userEvent.type(screen.getByRole("textbox", { name: "Instructions" }), "Do it");
    await userEvent.click(screen.getByRole("button", { name: "Save skill" }));
    expect(fake.callsOf("save_user_skill")[0]).toEqual({
      input: { name: "brisalhelper", description: "Helps", instructions: "Do it" },
    });
    expect(rowNames()).toEqual(["Brisal", "brisalhelper", "zeta"]);
    expect(screen.getByRole("heading", { name: "brisalhelper" })).toBeInTheDocument();
    expect(props.record).toHaveBeenCalledWith("agent", "Saved user skill", "brisalhelper");
  });

  it("editing fills the form, locks the name and replaces the entry; a rejection keeps the form", async () => {
    renderView();
    await screen.findByText("zeta");
    await userEvent.click(screen.getAllByRole("button", { name: /^Open / })[1]!);
    await userEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(screen.getByPlaceholderText("morning-portfolio")).toBeDisabled();
    expect(screen.getByRole("textbox", { name: "Instructions" })).toHaveValue("Do zeta.");
    fake.answer("save_user_skill", () => Promise.reject("skill instructions must be 1-100,000 characters"));
    await userEvent.click(screen.getByRole("button", { name: "Save skill" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(SKILLS_TEXTS.saveFailed);
    expect(screen.getByRole("textbox", { name: "Instructions" })).toHaveValue("Do zeta.");
    fake.answer("save_user_skill", () => skill("zeta", "user", "new"));
    await userEvent.click(screen.getByRole("button", { name: "Save skill" }));
    await waitFor(() => expect(rowNames()).toEqual(["Brisal", "zeta"]));
  });

  it("delete asks to confirm; a failure keeps the skill listed and selected", async () => {
    const props = renderView();
    await screen.findByText("zeta");
    await userEvent.click(screen.getAllByRole("button", { name: /^Open / })[1]!);
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    fake.answer("delete_user_skill", () => Promise.reject("delete user skill: busy"));
    await userEvent.click(screen.getByRole("button", { name: "Confirm" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(SKILLS_TEXTS.deleteFailed);
    expect(screen.getByRole("heading", { name: "zeta" })).toBeInTheDocument();
    fake.answer("delete_user_skill", () => null);
    await userEvent.click(screen.getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(rowNames()).toEqual(["Brisal"]));
    expect(screen.queryByRole("heading", { name: "zeta" })).toBeNull();
    expect(props.record).toHaveBeenCalledWith("agent", "Deleted user skill", "zeta");
  });
});
