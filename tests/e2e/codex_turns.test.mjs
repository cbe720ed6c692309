// ChatGPT turns end to end: a turn started from the page runs on the stand-in application server, streams
// its events in order and ends with exactly one "end"; a stop ends a hanging turn with "Stopped".
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { inPage, startApplication } from "./harness.mjs";
import { installStandIns, storeConsent } from "./onboard.mjs";
import { recordTurnEvents, settleTurn, startTurn, turnEventsOf } from "./turn_events.mjs";

let app;

before(async () => {
  app = await startApplication();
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
