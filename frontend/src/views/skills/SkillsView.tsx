import type { SkillInfo } from "../../client/records";
import type { RecordActivity } from "../types";

export interface SkillsViewProps {
  onTry: (skill: SkillInfo) => void;
  record: RecordActivity;
}

export function SkillsView(_props: SkillsViewProps) {
  return <section data-testid="skills-view" />;
}
