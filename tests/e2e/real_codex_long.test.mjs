// Long ChatGPT conversations on the pinned, real `codex` program against the loopback model server: a history
// of more than 64 MB, a command that prints 50 MB, and another conversation's turn running meanwhile, all on
// one application server. The program holds the thread's whole history in the answers that carry it (a
// resume's answer, a turn's end), so these answers are far past the application's line limit.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, loadScale, startApplication } from "./harness.mjs";
import { installStandIns, storeConsent } from "./onboard.mjs";
import { installRealCodex } from "./real_codex_program.mjs";
import { startResponsesServer } from "./responses_server.mjs";
import { recordTurnEvents } from "./turn_events.mjs";

const realCodex = process.env.BRISAL_REAL_CODEX;
// Four answers of this size make a history of 64.8 MB: each fits the line limit (16 MiB), the history soon
// does not.
const ANSWER = 16_200_000;
const TURNS = 4;

let app;
let model;
let appDir;
let base;
const originalTmpdir = process.env.TMPDIR;

// The running application servers of the installed program.
function appServers() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (
        command.some((word) => word.startsWith(`${base}/`) && word.endsWith("/app/codex-real")) &&
        command.includes("app-server") &&
        !stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")
      )
        found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

before(async () => {
  assert.ok(realCodex && existsSync(realCodex), "BRISAL_REAL_CODEX names the pinned codex executable");
  model = await startResponsesServer();
  // The program refuses to link its sandbox helper under the temporary directory.
  base = mkdtempSync(join("/var/tmp", "brisal-real-codex-long-"));
  process.env.TMPDIR = base;
  app = await startApplication({ env: { TMPDIR: "/tmp" } });
  process.env.TMPDIR = originalTmpdir ?? "";
  if (!originalTmpdir) delete process.env.TMPDIR;
  appDir = join(dirname(app.home), "app");
  installStandIns(app, ["brisal-runtime"]);
  // The other conversation's answer is held while the long one runs, minutes on a busy machine: the program
  // must not take the silence for a lost response and ask again.
  installRealCodex(realCodex, appDir, model.url, { streamIdleMs: 3_600_000 });
  await inPage(app.driver, `${storeConsent}${recordTurnEvents}`);
});

after(async () => {
  await app?.stop();
  await model?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

// Starts a turn of a conversation (`args`: turnId, conversationId, prompt, sessionId) without waiting for it.
const startIn = `
  const [turnId, conversationId, prompt, sessionId] = args;
  window.__outcomes = window.__outcomes || {};
  window.__outcomes[turnId] = window.__IPC__
    .invoke("start_agent_turn", { input: { turnId, conversationId, backend: "codex", prompt, sessionId, attachments: [] } })
    .then((value) => ({ value }), (error) => ({ error }));`;

// A turn's outcome and a summary of its events (texts measured, not carried), its events then dropped.
const summaryOf = `
  const [turnId] = args;
  const outcome = await Promise.race([window.__outcomes[turnId], new Promise((r) => setTimeout(() => r(null), 5000))]);
  if (!outcome) return null;
  const events = window.__turnEvents.filter((e) => e.turnId === turnId);
  window.__turnEvents = window.__turnEvents.filter((e) => e.turnId !== turnId);
  const texts = events.filter((e) => e.kind === "text").map((e) => e.text);
  return {
    outcome,
    kinds: [...new Set(events.map((e) => e.kind))],
    session: events.find((e) => e.kind === "session")?.sessionId,
    errors: events.filter((e) => e.kind === "error").map((e) => e.text),
    ends: events.filter((e) => e.kind === "end").length,
    textLength: texts.reduce((sum, text) => sum + text.length, 0),
    textEdges: texts.length ? texts[0].slice(0, 8) + "|" + texts.at(-1).slice(-8) : "",
    eventBytes: events.reduce((sum, e) => sum + JSON.stringify(e).length, 0),
    tools: events.filter((e) => e.kind === "tool").map((e) => e.text),
  };`;

async function settle(turnId) {
  for (let i = 0; i < 120; i++) {
    const summary = await inPage(app.driver, summaryOf, turnId);
    if (summary) return summary;
  }
  throw new Error(`turn ${turnId} did not end`);
}

async function runIn(conversation, turnId, prompt) {
  await inPage(app.driver, startIn, turnId, conversation.id, prompt, conversation.session ?? null);
  const summary = await settle(turnId);
  assert.deepEqual(summary.outcome, { value: null }, `${turnId}: ${JSON.stringify(summary)}`);
  assert.deepEqual(summary.errors, [], turnId);
  assert.equal(summary.ends, 1, turnId);
  conversation.session ??= summary.session;
  assert.equal(summary.session, conversation.session, turnId);
  return summary;
}

// Keeps the model server's memory small: the bodies are measured, then dropped.
function lastBodyLength() {
  const requests = model.modelRequests();
  const length = requests.at(-1).body.length;
  for (const request of requests) if (typeof request.body === "string") request.body = request.body.length;
  return length;
}

// A command that prints 50 MB, as one unbroken line and as lines, then a short answer: the turn after the
// command's own answer carries the (cut) outputs.
async function printMuch(conversation) {
  const printed = 50 * 1000 * 1000;
  model.push(
    {
      calls: [
        {
          cmd: `head -c ${printed} /dev/zero | tr '\\0' x`,
          callId: "unbroken",
        },
        {
          cmd: `yes 0123456789abcdefghi | head -c ${printed}`,
          callId: "lines",
        },
      ],
    },
    { text: "Printed." },
  );
  const summary = await runIn(conversation, "long-print", "Print a lot");
  assert.equal(summary.textLength, "Printed.".length);
  assert.ok(summary.tools.length >= 2, JSON.stringify(summary.tools));
  // What the page gets of it stays small.
  assert.ok(summary.eventBytes < 64 * 1024, `the page got ${summary.eventBytes} bytes`);
  const followUp = model.modelRequests().at(-1).body;
  assert.ok(followUp.includes("x".repeat(1000)), "the unbroken output reached the model");
  assert.ok(followUp.includes("0123456789abcdefghi\\n".repeat(20)), "the lines reached the model");
}

test("a conversation past 64 MB of history, a command printing 50 MB among its turns, answers every message on one server while another conversation runs", async () => {
  const long = { id: randomUUID() };
  const answers = ["a", "b", "c", "d"].slice(0, TURNS).map((letter) => letter.repeat(ANSWER));
  model.push({ text: answers[0], chunks: 4 });
  let summary = await runIn(long, "long-1", "Answer at length");
  assert.equal(summary.textLength, ANSWER);
  lastBodyLength();
  const servers = appServers();
  assert.equal(servers.length, 1, JSON.stringify(servers));

  // Another conversation's turn runs, "other working", while the long one goes on.
  let release;
  const released = new Promise((resolve) => (release = resolve));
  model.push({ after: released, text: "The other one is done." });
  const asked = model.modelRequests().length;
  const other = { id: randomUUID() };
  await inPage(app.driver, startIn, "other-1", other.id, "Take your time", null);
  // Its request reaches the model server as soon as the server has started the other thread: waited for
  // (a minute on a quiet machine is far more than that needs), unless the turn ends first.
  const ended = `return window.__outcomes[args[0]] && Promise.race([window.__outcomes[args[0]], null]);`;
  for (const deadline = Date.now() + 60_000 * loadScale(); model.modelRequests().length === asked; ) {
    const early = await inPage(app.driver, ended, "other-1");
    assert.equal(early, null, `the other turn ended before it reached the model server: ${JSON.stringify(early)}`);
    assert.ok(Date.now() < deadline, "the other turn did not reach the model server");
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(model.modelRequests().length, asked + 1, "the other turn reached the model server once");

  for (let index = 1; index < TURNS; index++) {
    const turnId = `long-${index + 1}`;
    model.push({ text: answers[index], chunks: 4 });
    summary = await runIn(long, turnId, "More, please");
    assert.equal(summary.textLength, ANSWER, turnId);
    assert.equal(summary.textEdges, `${answers[index].slice(0, 8)}|${answers[index].slice(-8)}`);
    lastBodyLength();
    assert.deepEqual(appServers(), servers, turnId);
    // Past the line limit already, the history grows by the command's turn.
    if (index === 1) {
      await printMuch(long);
      lastBodyLength();
      assert.deepEqual(appServers(), servers, "long-print");
    }
  }
  release();
  summary = await settle("other-1");
  assert.deepEqual(summary.outcome, { value: null }, JSON.stringify(summary));
  assert.equal(summary.textLength, "The other one is done.".length);

  model.push({ text: "Still here." });
  summary = await runIn(long, "long-last", "Are you still there?");
  assert.equal(summary.textLength, "Still here.".length);
  // The whole history went to the model with the last message.
  assert.ok(lastBodyLength() > TURNS * ANSWER, "the history reached the model");
  assert.ok(TURNS * ANSWER >= 64 * 1000 * 1000);
  assert.deepEqual(appServers(), servers);
});
