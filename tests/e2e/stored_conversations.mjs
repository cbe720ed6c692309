// Stored conversations of the kind a long working session leaves, written into a home before the application
// starts: exchanges whose answers hold prose with a reference link defined at their end, a code block, a command's
// output in a fence, a list and a table, each with a thinking step and four tool steps in its trace.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";

/** What answer `i` of conversation `id` draws, as the whole-text reading draws it. */
export const expected = (id, i, codeLines, outputLines) => ({
  heading: `Answer ${i} of ${id}`,
  link: `https://example.com/${id}/guide/${i}`,
  code: Array.from({ length: codeLines }, (_, n) => `const value${n} = compute(${n}, "${id}-${i}");`).join("\n") + "\n",
  output: outputLines,
  items: ["checked the balances", "prepared the transfer", `wrote report ${i}`],
  rows: 3,
});

const PROSE = [
  "The request touched **three accounts** and the scheduled transfer; each call went through `brisal-agent` with the " +
    "session's own rights, and the answers were checked against the balances read *before* the change.",
  "Nothing was sent twice: the gate refused the repeated call with `already-done`, which is what a retry after a " +
    "timeout should see, and the second read of the ledger matched the first to the cent.",
  "Two points deserve a look before the next run. The rounding of *foreign* amounts follows the bank's rule, not " +
    "ours, so a difference of one cent is expected there; and the report lists pending items **separately**, since " +
    "they may still be cancelled by the other side.",
];

function answerText(id, i, codeLines, outputLines) {
  const want = expected(id, i, codeLines, outputLines);
  const output = Array.from(
    { length: outputLines },
    (_, n) => `[${id}-${i}] 2026-12-18T08:${String(n % 60).padStart(2, "0")}:00Z step ${n}: ok, 0.${n} s elapsed`,
  );
  return [
    `## ${want.heading}`,
    `Here is what happened in step ${i}. The details are in [the guide][guide-${i}], and nothing else changed.`,
    ...PROSE,
    "```ts\n" + want.code + "```",
    `The command's output follows; every line is one call, and the ones marked *ok* returned in time. ${PROSE[1]}`,
    "```text\n" + output.join("\n") + "\n```",
    PROSE[2],
    want.items.map((item) => `- ${item}`).join("\n"),
    "| Step | Result |\n|---|---|\n| balances | ok |\n| transfer | ok |\n| report | ok |",
    `${PROSE[0]} End of answer ${i} of ${id}.`,
    `[guide-${i}]: ${want.link}`,
  ].join("\n\n");
}

/** What one exchange weighs as stored; the trace's thinking step fills it up to this. */
const EXCHANGE_BYTES = 24_700;

function trace(id, i) {
  const tools = [1, 2, 3, 4].map((n) => ({
    id: `${id}-x${i}-${n}`,
    kind: "tool",
    text:
      `brisal-agent accounts read --id acct-${i}-${n}\n` +
      Array.from({ length: 12 }, (_, k) => `  entry ${k}: amount ${(k * 13.37).toFixed(2)} EUR, status booked`).join(
        "\n",
      ),
  }));
  return [{ id: `${id}-t${i}`, kind: "thinking", text: `Thinking about step ${i}: ` }, ...tools];
}

/** A conversation `id` of about `bytes` bytes as stored: exchanges of one question and one answer, each answer with a
 * thinking step and four tool steps in its trace. */
export function conversation(id, title, bytes, { codeLines = 90, outputLines = 220 } = {}) {
  const messages = [];
  let size = 0;
  for (let i = 0; size < bytes || messages.length === 0; i++) {
    const question = {
      id: `${id}-q${i}`,
      role: "user",
      text: `Question ${i} of ${id}`,
      status: "complete",
    };
    const text = answerText(id, i, codeLines, outputLines);
    const parts = trace(id, i);
    const answer = {
      id: `${id}-a${i}`,
      role: "assistant",
      text,
      status: "complete",
      parts,
    };
    const stored = JSON.stringify([question, answer]).length;
    parts[0].text += "weighing the options. ".repeat(Math.max(0, Math.floor((EXCHANGE_BYTES - stored) / 22)));
    messages.push(question, answer);
    size += JSON.stringify([question, answer]).length;
  }
  return {
    id,
    title,
    backend: "claude",
    updatedAt: 1_765_000_000_000,
    messages,
  };
}

/** Writes `conversations` as the application's stored ones, the first listed first. */
export function storeConversations(home, conversations) {
  const state = join(home, ".brisal-desktop", "state");
  mkdirSync(state, { recursive: true, mode: 0o700 });
  const list = conversations.map((one, i) => ({
    ...one,
    updatedAt: one.updatedAt - i * 1000,
  }));
  writeFileSync(join(state, "conversations.json"), JSON.stringify(list), {
    mode: 0o600,
  });
}

/** Page source that clicks the sidebar entry titled `args[0]`. */
export const openTitled = `
  const row = [...document.querySelectorAll("[data-testid=sidebar-entry]")]
    .find((entry) => entry.querySelector(".sidebar-entry-title")?.textContent === args[0]);
  row?.querySelector(".sidebar-entry-main")?.click();
  return Boolean(row);`;

/** The composer's text field, for keys typed into it. */
export const composerField = (driver) => driver.findElement(By.css("[data-testid=composer-field]"));
