// Pure rules of the Skills view's form.
import type { SkillInfo } from "../../client/records";

export const CORE_SKILL_NAMES: readonly string[] = ["brisal", "brisal-settings", "brisal-automations"];

/** A typed name lower-cased, then stripped of everything but a-z, 0-9 and "-". */
export function sanitizeSkillName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9-]/g, "");
}

export function canSaveSkill(name: string, description: string, instructions: string): boolean {
  return (
    /^[a-z0-9-]{1,64}$/.test(name) &&
    !CORE_SKILL_NAMES.includes(name) &&
    description.trim() !== "" &&
    instructions.trim() !== ""
  );
}

/**
 * A skill's content without a leading front-matter block (a first line "---" through the next line that is
 * exactly "---", and the white space after it) and without the line feed that saving adds after the
 * instructions. Content without such a block is returned whole.
 */
export function stripFrontMatter(content: string): string {
  const block = /^---\r?\n(?:[^\n]*\n)*?---\r?(?:\n|$)/.exec(content);
  if (!block) return content;
  return content
    .slice(block[0].length)
    .replace(/^\s+/, "")
    .replace(/\r?\n$/, "");
}

export function skillDisplayName(skill: Pick<SkillInfo, "name" | "source">): string {
  if (skill.source === "user") return skill.name;
  if (skill.name === "brisal-settings") return "Settings";
  if (skill.name === "brisal-automations") return "Automations";
  return "Brisal";
}

/** The list with `saved` in place of any skill of the same name, sorted by name. */
export function withSavedSkill(list: SkillInfo[], saved: SkillInfo): SkillInfo[] {
  return [...list.filter((skill) => skill.name !== saved.name), saved].sort((a, b) => a.name.localeCompare(b.name));
}
