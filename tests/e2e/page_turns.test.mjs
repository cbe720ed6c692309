// Turns streaming when the page's web process is killed: the page that comes back shows each one running in
// its conversation, with its text so far and the rest as it streams, Stop works on it, it ends with its whole
// answer, which is stored, and the conversation takes a new message. For a Claude turn and a ChatGPT turn on
// the shared application server. Where the take-up meets the queue, a scheduled run and the savers, with the page
// killed at chosen moments: each turn comes back in its own message, once, and nothing sent, queued or stored is
// lost.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { inPage, pollInPage, screenshot, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, scenario, setDraft, typeAndSend } from "./onboard.mjs";
import { pageSessions } from "./page_sessions.mjs";

let app;
const { killWebProcess, pageBack, detach } = pageSessions(() => app);

after(async () => {
  await detach();
  await app?.stop();
});

async function startWith(providers, standIns) {
  await detach();
  await app?.stop();
  app = await startApplication();
  installStandIns(app, [...standIns, "brisal-runtime"]);
  await onboard(app, { providers });
  await waitInPage(app.driver, 400, `return document.querySelector("[data-testid=welcome]")`, "the welcome");
}

// The assistant messages of the conversation shown: status and text.
const answers = `return [...document.querySelectorAll("[data-testid=message-assistant]")].map((m) => ({
  status: m.dataset.status,
  text: m.querySelector("[data-testid=markdown]")?.textContent ?? m.textContent,
}));`;

// Polls up to `tries` times, 50 ms apart, a script at most 20 seconds at a time.
async function lastAnswer(driver, test, what, tries = 400) {
  const script = `${answers.replace("return ", "const list = ")}
     const last = list.at(-1);
     return last && (${test}) ? list : null;`;
  for (let left = tries; left > 400; left -= 400) {
    const list = await pollInPage(driver, 400, script);
    if (list) return list;
  }
  return waitInPage(driver, Math.min(tries, 400), script, what);
}

// The stored assistant messages of the first conversation.
const storedAnswers = `
  const list = await window.__IPC__.invoke("load_local_state", { key: "conversations" });
  return list[0].messages.filter((m) => m.role === "assistant").map((m) => ({ status: m.status, text: m.text }));`;

// A turn slow enough to be running still when a page killed under load comes back, and its answer.
const SLOW = "drip-24";
const SLOW_ANSWER = `${".".repeat(96)}late`;

// Sends `prompt` (a slow turn), kills the page once some of its text shows, and returns a session on the page
// that comes back.
async function killWhileStreaming(current, prompt) {
  await inPage(current, typeAndSend, prompt);
  await lastAnswer(current, `last.status === "streaming" && last.text.includes("...")`, "the streamed text");
  const driver = await pageBack(await killWebProcess());
  assert.ok(driver, "the page did not come back");
  await waitInPage(driver, 400, `return document.querySelector("[data-testid=app-shell]")`, "the application shell");
  return driver;
}

// The turn shown running on the page that came back, with its text so far and a Stop button.
async function shownRunning(driver, count = 1) {
  const list = await lastAnswer(driver, `last.status === "streaming" && /^\\.{3,}/.test(last.text)`, "the turn running");
  assert.equal(list.length, count);
  assert.ok(await driver.findElement(By.css("button.composer-stop")), "no Stop button");
  const draft = await inPage(driver, `return document.querySelector("[data-testid=composer-field]").value`);
  assert.equal(draft, "", "the message sent is offered again as a draft");
  await screenshot(driver, `page-turns-taken-up-${count}`);
}

// The turn ends with its whole answer, drawn once the turn is over.
async function wholeAnswer(driver, whole) {
  const list = await lastAnswer(
    driver,
    `last.status === "complete" && last.text === ${JSON.stringify(whole)}`,
    "the whole answer",
    1200,
  );
  assert.deepEqual(list, [{ status: "complete", text: whole }]);
}

// A new message in the same conversation is answered.
async function answersNext(driver, prompt, count) {
  await inPage(driver, typeAndSend, prompt);
  await lastAnswer(driver, `list.length === ${count} && last.status === "complete" && last.text.trim()`, "the next answer");
}

async function storedEventually(driver, expected) {
  let stored;
  for (let i = 0; i < 40; i++) {
    stored = await inPage(driver, storedAnswers);
    if (JSON.stringify(stored) === JSON.stringify(expected)) return;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.deepEqual(stored, expected);
}

test("a Claude turn streaming when the page dies is shown running and ends with its whole answer", async () => {
  await startWith(["Claude"], ["claude"]);
  const driver = await killWhileStreaming(app.driver, `Count slowly @scenario:${SLOW}`);
  await shownRunning(driver);
  const whole = SLOW_ANSWER;
  await wholeAnswer(driver, whole);
  await storedEventually(driver, [{ status: "complete", text: whole }]);
  await answersNext(driver, "Hello", 2);
});

test("a ChatGPT turn streaming when the page dies is shown running, ends with its whole answer, and Stop ends the next", async () => {
  await startWith(["ChatGPT"], ["codex"]);
  let driver = await killWhileStreaming(app.driver, `Count slowly @scenario:${SLOW}`);
  await shownRunning(driver);
  const whole = SLOW_ANSWER;
  await wholeAnswer(driver, whole);
  await storedEventually(driver, [{ status: "complete", text: whole }]);
  // A second turn taken up after a second kill ends by Stop, and the conversation answers at once after it.
  driver = await killWhileStreaming(driver, "Count for a minute @scenario:drip-60");
  await shownRunning(driver, 2);
  await driver.findElement(By.css("button.composer-stop")).click();
  const stopped = await lastAnswer(driver, `last.status === "error"`, "the stopped turn", 200);
  assert.equal(stopped.length, 2);
  await answersNext(driver, "Hello", 3);
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The messages of a conversation as the file holds them now (role, status, text); null before it is written.
function storedMessages(conversationId) {
  const path = join(app.home, ".brisal-desktop", "state", "conversations.json");
  if (!existsSync(path)) return null;
  const list = JSON.parse(readFileSync(path, "utf8"));
  const conversation = conversationId ? list.find((item) => item.id === conversationId) : list[0];
  return conversation?.messages.map(({ role, status, text }) => ({ role, status, text })) ?? null;
}

// The messages of the conversation shown.
const shownMessages = `return [...document.querySelectorAll("[data-testid^=message-]")]
  .filter((m) => /^message-(user|assistant)$/.test(m.dataset.testid))
  .map((m) => ({
    role: m.dataset.testid.slice("message-".length),
    text: (m.dataset.testid === "message-user"
      ? m.textContent
      : (m.querySelector("[data-testid=markdown], .message-error-body")?.textContent ?? "")
    ).trim(),
  }));`;

// Both the page and the file come to hold `expected` (role and text, any text where it has none; in the file
// each with its status, "complete" where it has none) and keep it for a second more.
async function heldEverywhere(driver, expected, conversationId) {
  const fill = (list, status) =>
    list?.map((message, index) => ({
      role: message.role,
      text: expected[index]?.text === undefined ? undefined : message.text,
      ...(status ? { status: message.status } : {}),
    }));
  const page = expected.map(({ role, text }) => ({ role, text }));
  const file = expected.map(({ role, text, status = "complete" }) => ({ role, text, status }));
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  let shown;
  let stored;
  for (let i = 0; i < 120; i++) {
    shown = fill(await inPage(driver, shownMessages));
    stored = fill(storedMessages(conversationId), true);
    if (same(shown, page) && same(stored, file)) break;
    await sleep(250);
  }
  assert.deepEqual(shown, page, "the page");
  assert.deepEqual(stored, file, "the file");
  await sleep(1000);
  assert.deepEqual(fill(await inPage(driver, shownMessages)), page, "the page a second later");
  assert.deepEqual(fill(storedMessages(conversationId), true), file, "the file a second later");
}

// The page of `app` killed, and the session on the page that comes back.
async function killAndComeBack() {
  const killed = await killWebProcess();
  const driver = await pageBack(killed);
  assert.ok(driver, "the page did not come back");
  await waitInPage(driver, 400, `return document.querySelector("[data-testid=app-shell]")`, "the application shell");
  return driver;
}

// The stand-in's answer streamed as the replay scenario gives it: `pieces` of text, held before the last until the
// test writes the file `gate`.
function pacedAnswer(pieces, gate) {
  const delta = (text) =>
    JSON.stringify({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text } } });
  const lines = [
    JSON.stringify({ type: "system", subtype: "init", session_id: "sess-1", cwd: "/ignored" }),
    ...pieces.slice(0, -1).map(delta),
    `wait-for ${gate}`,
    delta(pieces.at(-1)),
    JSON.stringify({ type: "result", subtype: "success", is_error: false, result: pieces.join("") }),
  ];
  scenario(app, "replay-pace-ms", "20");
  scenario(app, "replay.jsonl", `${lines.join("\n")}\n`);
}

const HELLO = "Hello from the stand-in agent.";
// Long enough to be running when a message is queued behind it on a busy machine, short enough to end soon after.
const DRIP_4 = `${".".repeat(16)}late`;

// Sends `prompt` while a turn runs: queued with Enter, or with Ctrl+Enter in place of the running turn.
const sendWhileRunning = `${setDraft}
  await new Promise((r) => setTimeout(r, 50));
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: args[1], bubbles: true, cancelable: true }));
  return true;`;

for (const moment of [
  { name: "0.4 s after the first answer ended", showing: 2, delay: 400 },
  { name: "0.3 s after the second answer showed", showing: 4, delay: 300 },
]) {
  test(`a queued message's turn and the one before it, the page killed ${moment.name}, each in its own message`, async () => {
    await startWith(["Claude"], ["claude"]);
    await inPage(app.driver, typeAndSend, "First @scenario:drip-4");
    await lastAnswer(app.driver, `last.status === "streaming" && last.text.includes(".")`, "the first answer streaming");
    await inPage(app.driver, sendWhileRunning, "Second", false);
    await waitInPage(app.driver, 200, `return document.querySelector("[data-testid=queue]")`, "the queued message");
    const expected = [
      { role: "user", text: "First @scenario:drip-4" },
      { role: "assistant", text: DRIP_4 },
      { role: "user", text: "Second" },
      { role: "assistant", text: HELLO },
    ];
    // The first answer ends, then the queued message starts and is answered at once.
    const showing = JSON.stringify(expected.slice(0, moment.showing).map(({ text }) => text));
    await waitInPage(
      app.driver,
      400,
      `const shown = await (async () => { ${shownMessages} })();
       return JSON.stringify(shown.map(({ text }) => text).slice(0, ${moment.showing})) === ${JSON.stringify(showing)};`,
      "the moment to kill",
    );
    await sleep(moment.delay);
    const driver = await killAndComeBack();
    await heldEverywhere(driver, expected);
    await screenshot(driver, `page-turns-queued-hand-over-${moment.showing}`);
  });
}

test("a scheduled run that ends while the page comes back keeps its answer once", async () => {
  await startWith(["Claude"], ["claude"]);
  // The signed-in account's client id, and a scheduled message due since long ago in a conversation of its own.
  const automationId = "6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c";
  const clientId = "client-e2e";
  const configPath = join(app.home, ".config", "brisal", "config.json");
  mkdirSync(dirname(configPath), { recursive: true });
  const config = existsSync(configPath) ? JSON.parse(readFileSync(configPath, "utf8")) : {};
  const token = `h.${Buffer.from(JSON.stringify({ cid: clientId })).toString("base64url")}.s`;
  writeFileSync(configPath, JSON.stringify({ ...config, oauth: { ...config.oauth, accessToken: token } }));
  const automation = {
    id: automationId,
    conversationId: null,
    brisalClientId: clientId,
    name: "Morning summary",
    prompt: "Summarise @scenario:replay-paced",
    cron: "*/15 * * * *",
    backend: "claude",
    model: null,
    effort: null,
    enabled: true,
    notify: false,
    createdAt: "2026-01-01T00:00:00Z",
  };
  writeFileSync(join(app.home, ".brisal-desktop", "automations.json"), JSON.stringify([automation]));
  pacedAnswer(["Part one. ", "more. ", "Part two."], "go-scheduled");
  // The list read again starts the run in its conversation.
  await app.driver.findElement(By.xpath("//nav//button[normalize-space()='Automations']")).click();
  const question = { role: "user", text: automation.prompt };
  const streamed = [
    { ...question, status: "complete" },
    { role: "assistant", status: "streaming", text: "Part one. more. " },
  ];
  for (let i = 0; i < 200 && JSON.stringify(storedMessages(automationId)) !== JSON.stringify(streamed); i++)
    await sleep(100);
  assert.deepEqual(storedMessages(automationId), streamed);
  // The run ends while the page comes back.
  const killed = await killWebProcess();
  scenario(app, "go-scheduled", "");
  const driver = await pageBack(killed);
  assert.ok(driver, "the page did not come back");
  await waitInPage(driver, 400, `return document.querySelector("[data-testid=app-shell]")`, "the application shell");
  await waitInPage(
    driver,
    400,
    `const entry = [...document.querySelectorAll("[data-testid=sidebar-entry]")]
       .find((item) => item.textContent.includes("Morning summary"));
     entry?.querySelector("button")?.click();
     return entry;`,
    "the scheduled message's conversation",
  );
  await heldEverywhere(driver, [question, { role: "assistant", text: "Part one. more. Part two." }], automationId);
});

test("a message sent just before the page dies, whose turn ends while it comes back, keeps question and answer", async () => {
  await startWith(["Claude"], ["claude"]);
  pacedAnswer(["Quick ", "answer."], "go-quick");
  await inPage(app.driver, typeAndSend, "Hello");
  // Sent as soon as the conversation was saved: the message is stored at once all the same, and its answer comes
  // from the turn taken up.
  const hello = [
    { role: "user", status: "complete", text: "Hello" },
    { role: "assistant", status: "complete", text: HELLO },
  ];
  for (let i = 0; i < 1000 && JSON.stringify(storedMessages()) !== JSON.stringify(hello); i++) await sleep(10);
  await inPage(app.driver, typeAndSend, "Quick @scenario:replay-paced");
  // Killed once its turn runs.
  const log = join(app.home, ".fake", "log", "claude.jsonl");
  for (let i = 0; i < 1000 && !(existsSync(log) && readFileSync(log, "utf8").includes("Quick @scenario")); i++)
    await sleep(10);
  const killed = await killWebProcess();
  assert.ok(storedMessages().length >= hello.length, "the file lost messages");
  scenario(app, "go-quick", "");
  const driver = await pageBack(killed);
  assert.ok(driver, "the page did not come back");
  await heldEverywhere(driver, [
    { role: "user", text: "Hello" },
    { role: "assistant", text: HELLO },
    { role: "user", text: "Quick @scenario:replay-paced" },
    { role: "assistant", text: "Quick answer." },
  ]);
});

test("the stored answer never holds less while the page takes its turn up", async () => {
  await startWith(["Claude"], ["claude"]);
  await inPage(app.driver, typeAndSend, `Count slowly @scenario:${SLOW}`);
  // Some of the answer is stored.
  let before = "";
  for (let i = 0; i < 200 && before.length < 8; i++) {
    before = storedMessages()?.find((message) => message.role === "assistant")?.text ?? "";
    await sleep(50);
  }
  assert.ok(before.length >= 8, "the streamed text was not stored");
  const killed = await killWebProcess();
  before = storedMessages().find((message) => message.role === "assistant").text;
  // The file read every 20 ms from the kill until two seconds after the page is back.
  const shortest = { length: Number.POSITIVE_INFINITY, text: "" };
  let polling = true;
  const poll = (async () => {
    while (polling) {
      const text = storedMessages()?.find((message) => message.role === "assistant")?.text ?? "";
      if (text.length < shortest.length) Object.assign(shortest, { length: text.length, text });
      await sleep(20);
    }
  })();
  const driver = await pageBack(killed);
  assert.ok(driver, "the page did not come back");
  await lastAnswer(driver, `last.status === "streaming"`, "the turn taken up");
  await sleep(2000);
  polling = false;
  await poll;
  assert.ok(shortest.text.startsWith(before), `stored ${JSON.stringify(shortest.text)} after ${JSON.stringify(before)}`);
  await wholeAnswer(driver, SLOW_ANSWER);
});

for (const mode of [
  { name: "queued", interrupt: false, first: { text: DRIP_4 } },
  { name: "sent in place of the running turn", interrupt: true, first: { status: "error" } },
]) {
  test(`a message ${mode.name} when the page dies is still there and answered after the turn before it`, async () => {
    await startWith(["Claude"], ["claude"]);
    const prompt = mode.interrupt ? "First @scenario:drip-60" : "First @scenario:drip-4";
    await inPage(app.driver, typeAndSend, prompt);
    await lastAnswer(app.driver, `last.status === "streaming" && last.text.includes(".")`, "the first answer streaming");
    await inPage(app.driver, sendWhileRunning, "Second", mode.interrupt);
    await waitInPage(app.driver, 200, `return document.querySelector("[data-testid=queue]")`, "the queued message");
    const driver = await killAndComeBack();
    await screenshot(driver, `page-turns-queue-back-${mode.interrupt ? "interrupt" : "queue"}`);
    await heldEverywhere(driver, [
      { role: "user", text: prompt },
      { role: "assistant", ...mode.first },
      { role: "user", text: "Second" },
      { role: "assistant", text: HELLO },
    ]);
    assert.equal(await inPage(driver, `return document.querySelector("[data-testid=queue]")`), null);
  });
}
