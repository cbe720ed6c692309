// Automations end to end: an automation due in the stand-in world is announced by the scheduler, runs once as
// a chat turn of the stand-in agent, its output is recorded, and its notification reaches a freedesktop
// notification server on a private session bus.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, startApplication } from "./harness.mjs";
import { automationRecord, installStandIns, signedInWithAutomations, storeConsent } from "./onboard.mjs";
import { startBus, startRecorder } from "./session_bus.mjs";

const automationId = "6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c";
const monitorId = "7a2d3c8f-9b5e-4d4f-8c2b-3e4f5a6b7c8d";
let app;
let bus;
let recorder;
let busDir;

before(async () => {
  busDir = mkdtempSync(join(tmpdir(), "brisal-e2e-bus-"));
  bus = await startBus(busDir);
  recorder = await startRecorder(bus.address, join(busDir, "notifications.jsonl"));
  app = await startApplication({
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    beforeStart(home) {
      // The signed-in Brisal account and two automations, due since long ago, bound to it.
      signedInWithAutomations(home, [
        automationRecord({ id: automationId, prompt: "Summarise @scenario:full", notify: true }),
        automationRecord({
          id: monitorId,
          name: "Price watch",
          prompt: "Watch @scenario:notify-marker",
          cron: "@monitor:0 * * * *",
          notify: true,
          createdAt: "2026-01-02T00:00:00Z",
        }),
      ]);
    },
  });
  installStandIns(app, ["claude", "brisal-runtime"]);
  await inPage(
    app.driver,
    `${storeConsent}
     window.__automationEvents = [];
     window.__turnEvents = [];
     await window.__IPC__.listen("automation-event", (payload) => window.__automationEvents.push(payload));
     await window.__IPC__.listen("agent-event", (payload) => window.__turnEvents.push(payload));`,
  );
});

after(async () => {
  await app?.stop();
  recorder?.kill("SIGTERM");
  bus?.daemon.kill("SIGTERM");
  if (busDir) rmSync(busDir, { recursive: true, force: true });
});

const startRun = `
  const [turnId, automationId] = args;
  try {
    return { value: await window.__IPC__.invoke("start_agent_turn", {
      input: { turnId, conversationId: automationId, automationId, backend: "claude", prompt: "ignored", attachments: [] },
    }) };
  } catch (error) {
    return { error: String(error) };
  }`;

test("a due automation runs once, records its output and raises its notification", async () => {
  // The scheduler announces it on a tick (every 30 seconds).
  const announced = await inPage(
    app.driver,
    `for (let i = 0; i < 1400; i++) {
       if (window.__automationEvents.some((e) => e.id === args[0] && e.status === "due")) return true;
       await new Promise((r) => setTimeout(r, 25));
     }
     return false;`,
    automationId,
  );
  assert.equal(announced, true);

  assert.deepEqual(await inPage(app.driver, startRun, "auto-1", automationId), { value: null });
  const statuses = await inPage(
    app.driver,
    `return window.__automationEvents.filter((e) => e.status !== "due" && e.id === args[0]).map((e) => e.status);`,
    automationId,
  );
  assert.deepEqual(statuses, ["running", "done"]);
  const texts = await inPage(
    app.driver,
    `return window.__turnEvents.filter((e) => e.turnId === "auto-1" && e.kind === "text").map((e) => e.text).join("");`,
  );
  assert.equal(texts, "Hello");

  const [automation] = await inPage(app.driver, `return await window.__IPC__.invoke("list_automations", {});`);
  assert.equal(automation.id, automationId);
  assert.equal(automation.lastStatus, "success");
  assert.equal(automation.lastOutput, "Hello");
  assert.equal(automation.sessionId, "sess-1");
  assert.equal(automation.recentRuns.length, 1);
  assert.equal(automation.recentRuns[0].turnId, "auto-1");
  assert.ok(Date.parse(automation.nextRun) > Date.now());

  // Once: the start moved its next run on.
  assert.deepEqual(await inPage(app.driver, startRun, "auto-2", automationId), {
    error: "This scheduled message is no longer due.",
  });

  const log = join(busDir, "notifications.jsonl");
  for (let i = 0; i < 200 && !existsSync(log); i++) await new Promise((r) => setTimeout(r, 25));
  const shown = readFileSync(log, "utf8").trim().split("\n").map((line) => JSON.parse(line));
  assert.deepEqual(
    shown.map(({ summary, body }) => ({ summary, body })),
    [{ summary: "Morning summary", body: "Completed. Open Brisal Desktop to review the result." }],
  );
});

test("a monitoring run's notification comes from the agent's marker, its markup escaped", async () => {
  assert.deepEqual(await inPage(app.driver, startRun, "monitor-1", monitorId), { value: null });
  const [, monitor] = await inPage(app.driver, `return await window.__IPC__.invoke("list_automations", {});`);
  assert.equal(monitor.lastStatus, "success");
  assert.equal(monitor.lastOutput, "Price checked.");
  const log = join(busDir, "notifications.jsonl");
  let shown = [];
  for (let i = 0; i < 200 && shown.length < 2; i++) {
    shown = readFileSync(log, "utf8").trim().split("\n");
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.deepEqual(
    (({ summary, body }) => ({ summary, body }))(JSON.parse(shown[1])),
    { summary: "Price alert", body: "BTC &lt;b&gt;above&lt;/b&gt; 100k &amp; rising" },
  );
});

test("the automation commands are reached through the page's bridge with their records", async () => {
  const refused = await inPage(
    app.driver,
    `try { await window.__IPC__.invoke("save_automation", { automation: { id: "" } }); return null; }
     catch (error) { return String(error); }`,
  );
  assert.equal(refused, "invalid argument `automation` for command `save_automation`: missing field `name`");
  for (const id of [automationId, monitorId])
    assert.equal(await inPage(app.driver, `return await window.__IPC__.invoke("delete_automation", { id: args[0] });`, id), null);
  assert.deepEqual(await inPage(app.driver, `return await window.__IPC__.invoke("list_automations", {});`), []);
});
