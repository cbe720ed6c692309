// The chat view in the real window: the welcome, a streamed answer with its tool trace, a finished Markdown
// answer and the composer with files, at the default and the minimum window size. Screenshots go to
// BRISAL_SCREENSHOT_DIR for a look by eye; the assertions check what the page drew.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { atWindowSizes, DEFAULT_SIZE, inPage, settleLayout, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, setDraft, typeAndSend } from "./onboard.mjs";

let app;

const event = (delta) => JSON.stringify({ type: "stream_event", event: { type: "content_block_delta", delta } });
const toolStart = (id, name) =>
  JSON.stringify({ type: "stream_event", event: { type: "content_block_start", content_block: { type: "tool_use", id, name } } });
const toolInput = (id, command) =>
  JSON.stringify({
    type: "assistant",
    message: { content: [{ type: "tool_use", id, name: "Bash", input: { command } }] },
  });

const ANSWER = [
  "## Your portfolio\n\n",
  "You hold **$1,245.50** across two wallets. ",
  "Nothing moved since yesterday.\n\n",
  "| Asset | Chain | Amount |\n|---|---|---|\n| USDC | Solana | 1,000.00 |\n| USDC | Base | 245.50 |\n\n",
  "- ~one~ fee wallet stays ~~empty~~ funded\n- <b>no raw HTML</b>\n\n",
  "![chart](https://example.com/chart.png) · [explorer](https://example.com/address) · [notes](file:notes.txt)\n\n",
  "[Open automations](brisal-desktop://settings/open/automations)",
];

const replay = [
  JSON.stringify({ type: "system", subtype: "init", session_id: "sess-chat", cwd: "/ignored" }),
  event({ type: "thinking_delta", thinking: "The user wants a portfolio overview. Check access, then balances." }),
  toolStart("tu_1", "Bash"),
  toolInput("tu_1", "brisal --json whoami"),
  toolStart("tu_2", "Bash"),
  toolInput("tu_2", "brisal --json portfolio"),
  ...ANSWER.map((text) => event({ type: "text_delta", text })),
].join("\n");

// The window stays at the minimum size after the shots.
async function atBothSizes(name) {
  await atWindowSizes(app.driver, `chat-${name}`, () => settleLayout(app.driver), { restore: false });
}

// Polls `body` in the page until it returns a truthy value.
const until = (body, what, ...args) => waitInPage(app.driver, 200, body, what, ...args);

before(async () => {
  app = await startApplication();
  installStandIns(app);
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), replay + "\n");
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await onboard(app);
  await until(`return document.querySelector("[data-testid=welcome]")`, "the welcome");
});

after(async () => {
  await app?.stop();
});

test("an empty conversation shows the welcome and four suggestions", async () => {
  const cards = await inPage(app.driver, `return document.querySelectorAll("[data-testid=welcome] .suggestion").length;`);
  assert.equal(cards, 4);
  await atBothSizes("empty");
});

test("a streamed answer shows its tool trace and Markdown while the turn runs", async () => {
  await inPage(app.driver, typeAndSend, "Show my portfolio @scenario:replay-hold");
  const label = await until(
    `const label = document.querySelector("[data-testid=trace-label]")?.textContent;
     // The last block streams last: under load it is drawn a frame after the links before it.
     return document.querySelector("[data-testid=markdown] [data-testid=action-button]") ? label : null;`,
    "the streamed answer",
  );
  assert.equal(label, "Checking your portfolio");
  const drawn = await inPage(
    app.driver,
    `const md = document.querySelector("[data-testid=markdown]");
     return {
       images: document.querySelectorAll("[data-testid=messages] img:not(.agent-logo img)").length,
       struck: [...md.querySelectorAll("del")].map((e) => e.textContent),
       raw: md.querySelectorAll("b").length,
       blocked: [...md.querySelectorAll(".md-blocked-link")].map((e) => e.title),
       table: md.querySelectorAll("td").length,
       action: md.querySelector("[data-testid=action-button]")?.textContent,
       requested: performance.getEntriesByType("resource").some((r) => r.name.includes("chart.png")),
     };`,
  );
  assert.deepEqual(drawn, {
    images: 0,
    struck: ["empty"],
    raw: 0,
    blocked: ["Unsupported link"],
    table: 6,
    action: "Open automations",
    requested: false,
  });
  await inPage(app.driver, `document.querySelector("[data-testid=trace] summary").click();`);
  await atBothSizes("streaming");
  // "Send now" with a message that Claude would take for one of its commands refuses it and stops nothing.
  await inPage(app.driver, setDraft, "/cost");
  await until(`return document.querySelector("button[aria-label='Send now and stop current task']")`, "Send now");
  await inPage(app.driver, `document.querySelector("button[aria-label='Send now and stop current task']").click();`);
  assert.equal(
    await until(`return document.querySelector(".composer-error")?.textContent`, "the refusal"),
    "Message couldn\u2019t be sent: Claude may read a message that begins with \u201c/cost\u201d as one of its own " +
      "commands, so it wasn\u2019t sent. To send it as text, start the message with another character, such as a " +
      "quotation mark. Your draft and files are still here.",
  );
  await settleLayout(app.driver);
  assert.deepEqual(
    await inPage(
      app.driver,
      `return {
         draft: document.querySelector("[data-testid=composer-field]").value,
         running: !!document.querySelector("button[aria-label='Stop current task']"),
         ended: document.querySelectorAll("[data-testid=message-assistant][data-status=error]").length,
       };`,
    ),
    { draft: "/cost", running: true, ended: 0 },
  );
  await inPage(app.driver, setDraft, "");
  await inPage(app.driver, `document.querySelector("button[aria-label='Stop current task']").click();`);
  await until(`return document.querySelector("[data-testid=message-assistant][data-status=error]")`, "the stopped turn");
  // The next message goes out once the stopped turn has settled, not into the queue behind it.
  await until(`return !document.querySelector("button[aria-label='Stop current task']")`, "the stopped turn to settle");
});

test("a finished answer and the composer with files", async () => {
  const result = JSON.stringify({ type: "result", subtype: "success", is_error: false, result: "done" });
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), `${replay}\n${result}\n`);
  await inPage(app.driver, typeAndSend, "Show it again @scenario:replay");
  await until(
    `return document.querySelectorAll("[data-testid=message-assistant][data-status=complete] [data-testid=copy-button]").length === 1`,
    "the finished answer",
  );
  await inPage(
    app.driver,
    `const data = new DataTransfer();
     data.items.add(new File(["%PDF-1.4"], "statement.pdf", { type: "application/pdf" }));
     data.items.add(new File(["a,b\\n1,2"], "trades.csv", { type: "text/csv" }));
     const view = document.querySelector("[data-testid=chat-view]");
     view.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
     const field = document.querySelector("[data-testid=composer-field]");
     const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
     setValue.call(field, "Summarise these for me");
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  const chips = await until(
    `const names = [...document.querySelectorAll(".file-chip-name")].map((e) => e.textContent);
     return names.length === 2 ? names : null;`,
    "the file chips",
  );
  assert.deepEqual(chips, ["statement.pdf", "trades.csv"]);
  await atBothSizes("composer-files");
});

test("a long answer is stored as the text it showed", async () => {
  const long = Array.from({ length: 60 }, (_, i) => `Line ${i}: "quoted" \\ text — ünïcode 😀`).join("\n\n");
  const lines = [
    JSON.stringify({ type: "system", subtype: "init", session_id: "sess-long", cwd: "/ignored" }),
    event({ type: "text_delta", text: long.slice(0, 1000) }),
    event({ type: "text_delta", text: long.slice(1000) }),
    JSON.stringify({ type: "result", subtype: "success", is_error: false, result: "done" }),
  ];
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), `${lines.join("\n")}\n`);
  await inPage(app.driver, typeAndSend, "A long one @scenario:replay");
  const stored = await until(
    `const list = await window.__IPC__.invoke("load_local_state", { key: "conversations" });
     const texts = (list ?? []).flatMap((c) => c.messages).map((m) => m.text);
     return texts.find((text) => typeof text !== "string" || text.startsWith("Line 0")) ?? null;`,
    "the stored answer",
  );
  assert.equal(stored, long);
});

test("the slash menu and the response-mode popover", async () => {
  await inPage(app.driver, setDraft, "/");
  const options = await until(
    `const options = [...document.querySelectorAll("[role=listbox] [role=option] .slash-id")].map((e) => e.textContent);
     return options.length ? options : null;`,
    "the slash menu",
  );
  assert.deepEqual(options.slice(0, 5), ["/swap", "/status", "/vault", "/payment", "/x402"]);
  await atBothSizes("slash-menu");
  await inPage(app.driver, setDraft, "");
  await inPage(app.driver, `document.querySelector(".response-mode-trigger").click();`);
  await until(`return document.querySelector("[role=group][aria-label='Response mode']")`, "the popover");
  await atBothSizes("response-mode");
});

test("files dropped in batches at once never come to more than a message carries", async () => {
  const chips = `return [...document.querySelectorAll(".file-chip-name")].map((e) => e.textContent);`;
  await inPage(
    app.driver,
    `for (const button of document.querySelectorAll("button[aria-label^='Remove ']")) button.click();
     const drop = (names) => {
       const data = new DataTransfer();
       for (const name of names) data.items.add(new File(["some notes"], name, { type: "text/plain" }));
       const view = document.querySelector("[data-testid=chat-view]");
       view.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
     };
     drop(["a1.txt", "a2.txt", "a3.txt"]);
     drop(["b1.txt", "b2.txt", "b3.txt"]);`,
  );
  const refused = await until(
    `const names = (() => { ${chips} })();
     const alert = document.querySelector("[data-testid=chat-view] [role=alert]")?.textContent;
     return names.length === 3 && alert ? { names, alert } : null;`,
    "the first batch and the refusal of the second",
  );
  assert.deepEqual(refused, { names: ["a1.txt", "a2.txt", "a3.txt"], alert: "Attach at most 5 files per message." });
  // Room is left for two more.
  await inPage(
    app.driver,
    `const data = new DataTransfer();
     for (const name of ["c1.txt", "c2.txt"]) data.items.add(new File(["more"], name, { type: "text/plain" }));
     document.querySelector("[data-testid=chat-view]").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));`,
  );
  await until(`return (() => { ${chips} })().length === 5`, "five files");
  await inPage(app.driver, `for (const button of document.querySelectorAll("button[aria-label^='Remove ']")) button.click();`);
});
