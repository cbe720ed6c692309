import type { LucideIcon } from "lucide-react";
import {
  BookOpenText,
  CircleDollarSign,
  FileSearch,
  Globe,
  PenLine,
  ShieldCheck,
  SquareTerminal,
  WalletCards,
} from "lucide-react";

export interface ToolLabel {
  label: string;
  icon: LucideIcon;
}

type Test = (text: string) => boolean;

const contains =
  (...needles: string[]): Test =>
  (text) =>
    needles.some((needle) => text.includes(needle));

/** Begins with one of `words` followed by the end or a character that is not a letter, digit or "_". */
const beginsWithWord = (...words: string[]): Test => {
  const pattern = new RegExp(`^(?:${words.join("|")})(?![a-z0-9_])`);
  return (text) => pattern.test(text);
};

const PACKAGE_TOOLS = "(?:npm|pnpm|yarn|bun|cargo)";
const packageCommand = new RegExp(`^${PACKAGE_TOOLS}\\s`);
const checkWord = /(?<![a-z0-9_])(?:test|check|lint|fmt)(?![a-z0-9_])/;

const RULES: readonly [Test, string, LucideIcon][] = [
  [contains("whoami"), "Checking Brisal access", ShieldCheck],
  [contains("list_credentials", "list credentials"), "Checking credentials", WalletCards],
  [contains("portfolio"), "Checking your portfolio", CircleDollarSign],
  [contains("swap"), "Preparing a swap", CircleDollarSign],
  [contains("buy_link", "buy link"), "Creating a funding link", CircleDollarSign],
  [contains("request_payment", "one-time card"), "Preparing a payment", WalletCards],
  [contains("request_transfer", "transfer"), "Preparing a transfer", CircleDollarSign],
  [contains("wallet_sign", "wallet sign", "signature"), "Preparing a signature", PenLine],
  [contains("request_secret"), "Requesting a secret", ShieldCheck],
  [contains("discover_services"), "Finding paid services", Globe],
  [contains("use_service", "pay_x402"), "Using a paid service", Globe],
  [contains("propose_transaction"), "Preparing a transaction", PenLine],
  [contains("account_change"), "Updating Brisal access", ShieldCheck],
  [contains("approval", "list_requests", "get_request"), "Checking requests", ShieldCheck],
  [contains("plugin"), "Checking Brisal plugins", WalletCards],
  [(text) => /^(?:rg|grep|findstr)\s/.test(text), "Searching the project", FileSearch],
  [beginsWithWord("sed", "cat", "head", "tail", "bat", "less", "read"), "Reading a file", BookOpenText],
  [(text) => beginsWithWord("find", "ls", "pwd")(text) || text.includes("glob"), "Browsing files", FileSearch],
  [(text) => text.includes("apply_patch") || text === "edit" || text === "write", "Updating files", PenLine],
  [(text) => /^git\s+(?:status|diff|log|show)(?![a-z0-9_])/.test(text), "Reviewing project changes", FileSearch],
  [(text) => packageCommand.test(text) && checkWord.test(text), "Running checks", ShieldCheck],
  [(text) => packageCommand.test(text), "Building the app", SquareTerminal],
  [(text) => /^(?:curl|wget)\s/.test(text) || /webfetch|websearch|web_search/.test(text), "Checking the web", Globe],
  [
    (text) => ["bash", "shell", "command_execution", "exec_command"].includes(text) || /[\s|&;><]/.test(text),
    "Running a command",
    SquareTerminal,
  ],
];

const FALLBACK: ToolLabel = { label: "Running an action", icon: SquareTerminal };

/** A plain-language label and icon for the text of a tool step. */
export function toolLabel(text: string): ToolLabel {
  const normalized = text.trim().toLowerCase();
  for (const [test, label, icon] of RULES) if (test(normalized)) return { label, icon };
  return FALLBACK;
}
