// ChatGPT turns end to end: a turn started from the page runs on the stand-in application server, streams
// its events in order and ends with exactly one "end"; a stop ends a hanging turn with "Stopped". Whatever the
// server does (stops answering, ignores an interrupt, writes a line too long to read), the turn ends with a
// plain reason and the next turn works.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { inPage, screenshot, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, setDraft, standInLog, storeConsent, typeAndSend } from "./onboard.mjs";
import { recordTurnEvents, settleTurn, startTurn, turnEventsOf } from "./turn_events.mjs";

let app;

before(async () => {
  // A request unanswered for 5 s counts as a server that stopped answering (60 s by default).
  app = await startApplication({ env: { BRISAL_TEST_CODEX_REQUEST_MS: "5000" } });
  // Companions are looked up beside the application on every use: the stand-in ChatGPT runtime and the
  // runtime tool.
  installStandIns(app, ["codex", "brisal-runtime"]);
  await inPage(app.driver, `${storeConsent}${recordTurnEvents}`);
});

after(async () => {
  await app?.stop();
});

const startCodexTurn = startTurn("codex");

test("a ChatGPT turn streams the server's events in order and ends with one end", async () => {
  const turnId = "e2e-chatgpt";
  await inPage(app.driver, startCodexTurn, turnId, "Hello @scenario:full");
  const outcome = await inPage(app.driver, settleTurn, turnId);
  const events = await inPage(app.driver, turnEventsOf, turnId);
  const tool = (text, partId) => [
    { turnId, kind: "tool", text, partId },
    { turnId, kind: "tool", text, partId },
  ];
  const expected = [
    { turnId, kind: "session", sessionId: "thr-1" },
    ...tool("brisal --json whoami", "c1"),
    ...tool("ls", "c2"),
    ...tool("ls -la", "c3"),
    ...tool('{"x":1}', "c4"),
    ...tool("Command", "c5"),
    { turnId, kind: "thinking", text: "plan" },
    { turnId, kind: "text", text: "HelloOnce" },
    { turnId, kind: "end" },
  ];
  assert.deepEqual(events, expected);
  // Every event reached the page before the command's reply.
  assert.deepEqual(outcome, { value: null, eventsBefore: expected.length });
});

test("a stop ends a hanging ChatGPT turn with Stopped", async () => {
  const turnId = "e2e-chatgpt-hang";
  await inPage(app.driver, startCodexTurn, turnId, "@scenario:hang");
  const started = await inPage(
    app.driver,
    `for (let i = 0; i < 400; i++) {
       if (window.__turnEvents.some((e) => e.turnId === "${turnId}" && e.kind === "text")) return true;
       await new Promise((r) => setTimeout(r, 25));
     }
     return false;`,
  );
  assert.equal(started, true);
  const stopped = await inPage(app.driver, `return await window.__IPC__.invoke("stop_agent_turn", { turnId: "${turnId}" });`);
  assert.equal(stopped, null);
  const outcome = await inPage(app.driver, settleTurn, turnId);
  assert.deepEqual(outcome, { error: "Stopped", eventsBefore: 4 });
  // The same server serves the second turn: its thread is the server's second.
  assert.deepEqual(await inPage(app.driver, turnEventsOf, turnId), [
    { turnId, kind: "session", sessionId: "thr-2" },
    { turnId, kind: "text", text: "working" },
    { turnId, kind: "error", text: "Stopped" },
    { turnId, kind: "end" },
  ]);
});

// The application servers started so far (process ids, in order), from the stand-in's log.
function appServers() {
  return standInLog(app, "codex")
    .filter((record) => JSON.stringify(record.argv) === '["app-server"]')
    .map((record) => record.pid);
}

// What a server read on its standard input.
const serverInput = (pid) => readFileSync(join(app.home, ".fake", "log", `codex-app-server-${pid}.stdin`), "utf8");

function running(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function ended(pid) {
  for (let i = 0; i < 200 && running(pid); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  return !running(pid);
}

// Waits until the turn has shown some text.
const textShown = `
  const [turnId] = args;
  for (let i = 0; i < 400; i++) {
    if (window.__turnEvents.some((e) => e.turnId === turnId && e.kind === "text")) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return false;`;

// Starts a turn that resumes the thread `args[2]` in a new conversation.
const startResumedTurn = `
  const [turnId, prompt, sessionId] = args;
  window.__outcomes[turnId] = window.__IPC__
    .invoke("start_agent_turn", {
      input: { turnId, conversationId: crypto.randomUUID(), backend: "codex", prompt, sessionId, attachments: [] },
    })
    .then(
      (value) => ({ value, eventsBefore: window.__eventsOf(turnId).length }),
      (error) => ({ error, eventsBefore: window.__eventsOf(turnId).length }),
    );`;

async function answersHello(turnId) {
  await inPage(app.driver, startCodexTurn, turnId, "Hello");
  assert.deepEqual(await inPage(app.driver, settleTurn, turnId), { value: null, eventsBefore: 5 });
}

test("a server that stops answering is ended with its turns, and the next turn resumes on a new one", async () => {
  const frozen = "e2e-chatgpt-frozen";
  await inPage(app.driver, startCodexTurn, frozen, "@scenario:freeze");
  assert.equal(await inPage(app.driver, textShown, frozen), true);
  const before = appServers();
  const server = before.at(-1);

  // Another conversation's turn finds no answer: it fails with the time-out, and the silent server's turn ends.
  const next = "e2e-chatgpt-after-freeze";
  await inPage(app.driver, startCodexTurn, next, "Hello");
  assert.deepEqual(await inPage(app.driver, settleTurn, next), {
    error: "ChatGPT app server request timed out: thread/start",
    eventsBefore: 2,
  });
  const stoppedResponding = "ChatGPT app server stopped responding.";
  assert.deepEqual(await inPage(app.driver, settleTurn, frozen), { error: stoppedResponding, eventsBefore: 4 });
  const events = await inPage(app.driver, turnEventsOf, frozen);
  const thread = events[0].sessionId;
  assert.deepEqual(events, [
    { turnId: frozen, kind: "session", sessionId: thread },
    { turnId: frozen, kind: "text", text: "working" },
    { turnId: frozen, kind: "error", text: stoppedResponding },
    { turnId: frozen, kind: "end" },
  ]);
  assert.equal(await ended(server), true, "the silent server still runs");

  // The conversation goes on: a new server resumes its thread.
  const resumed = "e2e-chatgpt-resumed";
  await inPage(app.driver, startResumedTurn, resumed, "Hello", thread);
  assert.deepEqual(await inPage(app.driver, settleTurn, resumed), { value: null, eventsBefore: 5 });
  const after = appServers();
  assert.equal(after.length, before.length + 1);
  assert.match(serverInput(after.at(-1)), new RegExp(`"method":"thread/resume","params":\\{[^\\n]*"threadId":"${thread}"`));
});

test("Stop ends a turn whose server never answers the interrupt, and the next turn works", async () => {
  const turnId = "e2e-chatgpt-interrupt-silent";
  await inPage(app.driver, startCodexTurn, turnId, "@scenario:interrupt-silent");
  assert.equal(await inPage(app.driver, textShown, turnId), true);
  const server = appServers().at(-1);
  const stopped = await inPage(app.driver, `return await window.__IPC__.invoke("stop_agent_turn", { turnId: "${turnId}" });`);
  assert.equal(stopped, null);
  assert.deepEqual(await inPage(app.driver, settleTurn, turnId), { error: "Stopped", eventsBefore: 4 });
  const events = await inPage(app.driver, turnEventsOf, turnId);
  assert.deepEqual(events.slice(1), [
    { turnId, kind: "text", text: "working" },
    { turnId, kind: "error", text: "Stopped" },
    { turnId, kind: "end" },
  ]);
  // The server that ignored the interrupt is ended; the next turn starts another.
  assert.equal(await ended(server), true, "the server that ignored the stop still runs");
  await answersHello("e2e-chatgpt-after-silent-interrupt");
});

// A line past the limit ends its turn only when it held text not seen otherwise: a turn's end is read from
// what it names (the fake's carries a command's whole output).
for (const [scenario, error] of [
  ["oversize-delta", "ChatGPT app server sent a message too large to read."],
  ["oversize-end", null],
]) {
  test(`a line too long to read (${scenario}) ends its turn plainly, and the next turn works`, async () => {
    const turnId = `e2e-chatgpt-${scenario}`;
    await inPage(app.driver, startCodexTurn, turnId, `@scenario:${scenario}`);
    const outcome = await inPage(app.driver, settleTurn, turnId);
    const events = await inPage(app.driver, turnEventsOf, turnId);
    assert.deepEqual(events.slice(1), [
      { turnId, kind: "text", text: "A" },
      ...(error ? [{ turnId, kind: "error", text: error }] : []),
      { turnId, kind: "end" },
    ]);
    assert.deepEqual(outcome, error ? { error, eventsBefore: 4 } : { value: null, eventsBefore: 3 });
    await answersHello(`e2e-chatgpt-after-${scenario}`);
  });
}

test("in the window, Stop ends a turn whose server ignores the interrupt, and the queued message runs", async () => {
  const windowApp = await startApplication();
  try {
    installStandIns(windowApp, ["codex", "brisal-runtime"]);
    await onboard(windowApp, { providers: ["ChatGPT"] });
    const { driver } = windowApp;
    await waitInPage(driver, 400, `return document.querySelector("[data-testid=welcome]")`, "the welcome");
    const answers = (test) => `
      const list = [...document.querySelectorAll("[data-testid=message-assistant]")].map((m) => ({
        status: m.dataset.status,
        text: m.querySelector("[data-testid=markdown]")?.textContent ?? m.textContent,
      }));
      const last = list.at(-1);
      return last && (${test}) ? list : null;`;

    await inPage(driver, typeAndSend, "Work @scenario:interrupt-silent");
    await waitInPage(driver, 400, answers(`last.status === "streaming" && last.text.includes("working")`), "the answer streaming");
    // A message sent meanwhile waits in the queue.
    await inPage(
      driver,
      `${setDraft}
       await new Promise((r) => setTimeout(r, 50));
       field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`,
      "Hello",
    );
    await waitInPage(driver, 200, `return document.querySelector("[data-testid=queue]")`, "the queued message");
    await driver.findElement(By.css("button.composer-stop")).click();

    // The stopped turn ends (the server ignored the interrupt), then the queued message is answered.
    const shown = await waitInPage(
      driver,
      800,
      answers(`list.length === 2 && last.status === "complete" && last.text === "Hi"`),
      "the queued message answered",
    );
    assert.deepEqual(shown, [
      { status: "error", text: "Stopped" },
      { status: "complete", text: "Hi" },
    ]);
    await screenshot(driver, "codex-stop-ignored-interrupt");
    const stored = await waitInPage(
      driver,
      200,
      `const list = await window.__IPC__.invoke("load_local_state", { key: "conversations" });
       const answers = list[0]?.messages.filter((m) => m.role === "assistant").map((m) => ({ status: m.status, text: m.text }));
       return answers?.length === 2 && answers[1].status === "complete" ? answers : null;`,
      "the conversation stored",
    );
    assert.deepEqual(stored, shown);
  } finally {
    await windowApp.stop();
  }
});
