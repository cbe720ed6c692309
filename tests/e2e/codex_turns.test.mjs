// ChatGPT turns end to end: a turn started from the page runs on the stand-in application server, streams
// its events in order and ends with exactly one "end"; a stop ends a hanging turn with "Stopped".
import assert from "node:assert/strict";
import { chmodSync, copyFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, startApplication } from "./harness.mjs";

const fakesDir = process.env.BRISAL_FAKES_DIR;
let app;

before(async () => {
  app = await startApplication();
  // Companions are looked up beside the application on every use: the stand-in ChatGPT runtime and the
  // runtime tool.
  const appDir = join(dirname(app.home), "app");
  for (const name of ["codex", "brisal-runtime"]) {
    copyFileSync(join(fakesDir, name), join(appDir, name));
    chmodSync(join(appDir, name), 0o755);
  }
  await inPage(
    app.driver,
    `await window.__IPC__.invoke("save_local_state", {
       key: "legal-consent",
       value: {
         version: "2026-09-14",
         acceptedAt: new Date().toISOString(),
         acknowledgements: { interface: true, "ai-tools": true, risks: true, terms: true },
       },
     });
     window.__turnEvents = [];
     window.__turnListener = await window.__IPC__.listen("agent-event", (payload) => window.__turnEvents.push(payload));`,
  );
});

after(async () => {
  await app?.stop();
});

const startTurn = `
  const [turnId, prompt] = args;
  window.__outcomes = window.__outcomes || {};
  window.__outcomes[turnId] = window.__IPC__
    .invoke("start_agent_turn", {
      input: { turnId, conversationId: crypto.randomUUID(), backend: "codex", prompt, attachments: [] },
    })
    .then(
      (value) => ({ value, eventsBefore: window.__turnEvents.filter((e) => e.turnId === turnId).length }),
      (error) => ({ error, eventsBefore: window.__turnEvents.filter((e) => e.turnId === turnId).length }),
    );`;

const settle = `const [turnId] = args; return await window.__outcomes[turnId];`;
const eventsOf = `const [turnId] = args; return window.__turnEvents.filter((e) => e.turnId === turnId);`;

test("a ChatGPT turn streams the server's events in order and ends with one end", async () => {
  const turnId = "e2e-chatgpt";
  await inPage(app.driver, startTurn, turnId, "Hello @scenario:full");
  const outcome = await inPage(app.driver, settle, turnId);
  const events = await inPage(app.driver, eventsOf, turnId);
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
    { turnId, kind: "text", text: "Hel" },
    { turnId, kind: "text", text: "lo" },
    { turnId, kind: "text", text: "Once" },
    { turnId, kind: "end" },
  ];
  assert.deepEqual(events, expected);
  // Every event reached the page before the command's reply.
  assert.deepEqual(outcome, { value: null, eventsBefore: expected.length });
});

test("a stop ends a hanging ChatGPT turn with Stopped", async () => {
  const turnId = "e2e-chatgpt-hang";
  await inPage(app.driver, startTurn, turnId, "@scenario:hang");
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
  const outcome = await inPage(app.driver, settle, turnId);
  assert.deepEqual(outcome, { error: "Stopped", eventsBefore: 4 });
  // The same server serves the second turn: its thread is the server's second.
  assert.deepEqual(await inPage(app.driver, eventsOf, turnId), [
    { turnId, kind: "session", sessionId: "thr-2" },
    { turnId, kind: "text", text: "working" },
    { turnId, kind: "error", text: "Stopped" },
    { turnId, kind: "end" },
  ]);
});
