// Turns streaming when the page's web process is killed: the page that comes back shows each one running in
// its conversation, with its text so far and the rest as it streams, Stop works on it, it ends with its whole
// answer, which is stored, and the conversation takes a new message. For a Claude turn and a ChatGPT turn on
// the shared application server.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { By } from "selenium-webdriver";
import { inPage, screenshot, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, typeAndSend } from "./onboard.mjs";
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

const lastAnswer = (driver, test, what, tries = 400) =>
  waitInPage(
    driver,
    tries,
    `${answers.replace("return ", "const list = ")}
     const last = list.at(-1);
     return last && (${test}) ? list : null;`,
    what,
  );

// The stored assistant messages of the first conversation.
const storedAnswers = `
  const list = await window.__IPC__.invoke("load_local_state", { key: "conversations" });
  return list[0].messages.filter((m) => m.role === "assistant").map((m) => ({ status: m.status, text: m.text }));`;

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
  const driver = await killWhileStreaming(app.driver, "Count slowly @scenario:drip-12");
  await shownRunning(driver);
  const whole = `${".".repeat(48)}late`;
  await wholeAnswer(driver, whole);
  await storedEventually(driver, [{ status: "complete", text: whole }]);
  await answersNext(driver, "Hello", 2);
});

test("a ChatGPT turn streaming when the page dies is shown running, ends with its whole answer, and Stop ends the next", async () => {
  await startWith(["ChatGPT"], ["codex"]);
  let driver = await killWhileStreaming(app.driver, "Count slowly @scenario:drip-12");
  await shownRunning(driver);
  const whole = `${".".repeat(48)}late`;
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
