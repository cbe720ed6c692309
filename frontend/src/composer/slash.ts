import { STARTER_PROMPTS } from "../client/starterPrompts";
import type { SkillInfo } from "../client/records";

export interface ComposerCommand {
  id: string;
  label: string;
  detail: string;
  prompt: string;
}

export const MENU_LIMIT = 7;

export const COMPOSER_COMMANDS: readonly ComposerCommand[] = [
  {
    id: "swap",
    label: "Swap tokens",
    detail: "Quote first; execute only after confirmation",
    prompt: STARTER_PROMPTS.swap,
  },
  { id: "status", label: "Check my setup", detail: "Account, agent, and signing key", prompt: STARTER_PROMPTS.setup },
  {
    id: "vault",
    label: "See my balances",
    detail: "Wallet balances without technical metadata",
    prompt: STARTER_PROMPTS.balances,
  },
  {
    id: "payment",
    label: "Send a payment",
    detail: "Prepare first; submit only after confirmation",
    prompt: STARTER_PROMPTS.payment,
  },
  {
    id: "x402",
    label: "Find paid services",
    detail: "Discover services Brisal can pay for",
    prompt: STARTER_PROMPTS.services,
  },
];

export function skillCommand(skill: SkillInfo): ComposerCommand {
  return {
    id: skill.name,
    label: skill.name,
    detail: skill.description,
    prompt: `Read the installed skill at ${skill.path} and follow it for this conversation. Start by asking for any inputs the skill requires.`,
  };
}

const SLASH_DRAFT = /^\/[a-z0-9-]*$/i;

/** The menu's query while the draft opens it, else undefined. */
export function slashQuery(draft: string): string | undefined {
  return SLASH_DRAFT.test(draft) ? draft.slice(1).toLowerCase() : undefined;
}

export function menuEntries(query: string, skills: readonly SkillInfo[]): ComposerCommand[] {
  const all = [...COMPOSER_COMMANDS, ...skills.map(skillCommand)];
  const matching = query
    ? all.filter((entry) => `${entry.id} ${entry.label} ${entry.detail}`.toLowerCase().includes(query))
    : all;
  return matching.slice(0, MENU_LIMIT);
}
