// Chat turns end to end: a turn started from the page streams the stand-in agent's events in order and ends
// with exactly one "end"; a stop ends a hanging turn with "Stopped".
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { inPage, startApplication } from "./harness.mjs";
import { installStandIns, storeConsent } from "./onboard.mjs";
import { recordTurnEvents, settleTurn, startTurn, turnEventsOf } from "./turn_events.mjs";

let app;

before(async () => {
  app = await startApplication();
  // Companions are looked up beside the application on every use: the stand-in agent and runtime tool.
  installStandIns(app, ["claude", "brisal-runtime"]);
  await inPage(app.driver, `${storeConsent}${recordTurnEvents}`);
});

after(async () => {
  await app?.stop();
});

const startClaudeTurn = startTurn("claude");

test("a turn streams the agent's events in order and ends with one end", async () => {
  await inPage(app.driver, startClaudeTurn, "e2e-full", "Hello @scenario:full");
  const outcome = await inPage(app.driver, settleTurn, "e2e-full");
  const events = await inPage(app.driver, turnEventsOf, "e2e-full");
  const turnId = "e2e-full";
  const expected = [
    { turnId, kind: "session", sessionId: "sess-1" },
    { turnId, kind: "thinking", text: "plan" },
    { turnId, kind: "text", text: "Hello" },
    { turnId, kind: "tool", text: "Bash", partId: "tu_1" },
    { turnId, kind: "tool", text: "brisal --json whoami", partId: "tu_1" },
    { turnId, kind: "tool", text: "Read /w/a.txt", partId: "tu_2" },
    { turnId, kind: "end" },
  ];
  assert.deepEqual(events, expected);
  // Every event reached the page before the command's reply.
  assert.deepEqual(outcome, { value: null, eventsBefore: expected.length });
});

test("a stop ends a hanging turn with Stopped", async () => {
  await inPage(app.driver, startClaudeTurn, "e2e-hang", "@scenario:hang");
  const started = await inPage(
    app.driver,
    `for (let i = 0; i < 400; i++) {
       if (window.__turnEvents.some((e) => e.turnId === "e2e-hang")) return true;
       await new Promise((r) => setTimeout(r, 25));
     }
     return false;`,
  );
  assert.equal(started, true);
  const stopped = await inPage(app.driver, `return await window.__IPC__.invoke("stop_agent_turn", { turnId: "e2e-hang" });`);
  assert.equal(stopped, null);
  const outcome = await inPage(app.driver, settleTurn, "e2e-hang");
  assert.deepEqual(outcome, { error: "Stopped", eventsBefore: 2 });
  assert.deepEqual(await inPage(app.driver, turnEventsOf, "e2e-hang"), [
    { turnId: "e2e-hang", kind: "session", sessionId: "sess-1" },
    { turnId: "e2e-hang", kind: "end" },
  ]);
});
