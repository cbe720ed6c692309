// Notifications against a notification server that answers late or never: the notification's command waits
// for the server, nothing else does.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, pressKeys, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, typeAndSend } from "./onboard.mjs";
import { startBus, startRecorder } from "./session_bus.mjs";

const LATE_SECONDS = 8;
let app;
let bus;
let busDir;
let recorder;

before(async () => {
  busDir = mkdtempSync(join(tmpdir(), "brisal-e2e-bus-"));
  bus = await startBus(busDir);
  app = await startApplication({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  // A notification waits for the server for up to the bus's 25 seconds.
  await app.driver.manage().setTimeouts({ script: 120_000 });
});

after(async () => {
  await app?.stop();
  recorder?.kill("SIGKILL");
  bus?.daemon.kill("SIGTERM");
  if (busDir) rmSync(busDir, { recursive: true, force: true });
});

// Page source: asks for a notification titled args[0], and 300 ms later for a command answered on the main
// thread and for a frame. Resolves once those two are done; the notification's outcome arrives in
// window.__notified. Times in milliseconds.
const notifyAndCarryOn = `
  const usualStart = performance.now();
  await window.__IPC__.invoke("get_launch_at_login");
  const usual = Math.round(performance.now() - usualStart);
  const started = performance.now();
  let settled = false;
  window.__notified = window.__IPC__
    .invoke("plugin:notification|notify", { title: args[0], body: "Open Brisal Desktop to review the result." })
    .then(() => ({ ok: true }), (error) => ({ error }))
    .then((outcome) => ({ ...outcome, ms: Math.round(performance.now() - started) }))
    .finally(() => (settled = true));
  await new Promise((r) => setTimeout(r, 300));
  const sent = performance.now();
  const launchAtLogin = await window.__IPC__.invoke("get_launch_at_login");
  const command = Math.round(performance.now() - sent);
  await new Promise((r) => requestAnimationFrame(r));
  return { launchAtLogin, usual, command, frame: Math.round(performance.now() - sent), notificationPending: !settled };`;

const notified = (driver) => inPage(driver, `return await window.__notified;`);

// Replaces the notification server on the bus with a recorder started with `options`.
async function serve(options) {
  if (recorder && recorder.exitCode === null && recorder.signalCode === null) {
    const ended = new Promise((resolve) => recorder.once("exit", resolve));
    recorder.kill("SIGKILL");
    await ended;
  }
  recorder = await startRecorder(bus.address, join(busDir, "notifications.jsonl"), options);
}

function recorded() {
  const log = join(busDir, "notifications.jsonl");
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line).summary);
}

test("a server that never answers holds only its notification, which fails when the server goes", async (t) => {
  await serve(["--silent"]);
  const seen = await inPage(app.driver, notifyAndCarryOn, "Silent");
  t.diagnostic(`command ${seen.command} ms (${seen.usual} ms alone), frame ${seen.frame} ms`);
  assert.equal(seen.launchAtLogin, false);
  assert.equal(seen.notificationPending, true);

  recorder.kill("SIGKILL");
  const outcome = await notified(app.driver);
  t.diagnostic(`notification ${JSON.stringify(outcome)}`);
  assert.match(outcome.error ?? "", /^show notification: ./);
  assert.deepEqual(recorded(), []);
});

test("a server that answers late holds only its notification, which is shown", async (t) => {
  await serve(["--late", String(LATE_SECONDS)]);
  // The first notification waits for the server's capabilities, then for its own answer; the second only for
  // its own.
  for (const title of ["Late 1", "Late 2"]) {
    const seen = await inPage(app.driver, notifyAndCarryOn, title);
    t.diagnostic(`${title}: command ${seen.command} ms (${seen.usual} ms alone), frame ${seen.frame} ms`);
    assert.equal(seen.launchAtLogin, false);
    assert.equal(seen.notificationPending, true);
    const outcome = await notified(app.driver);
    t.diagnostic(`${title}: notification ${JSON.stringify(outcome)}`);
    assert.equal(outcome.ok, true);
  }
  assert.deepEqual(recorded(), ["Late 1", "Late 2"]);
});

// An answer that streams its first words, then waits for $HOME/.fake/<name> before it ends.
const heldAnswer = (name) =>
  [
    JSON.stringify({ type: "system", subtype: "init", session_id: "sess-held", cwd: "/ignored" }),
    JSON.stringify({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: "Working on it." } } }),
    `wait-for ${name}`,
    JSON.stringify({ type: "result", subtype: "success", is_error: false, result: "Working on it." }),
  ].join("\n") + "\n";

const until = (body, what, ...args) => waitInPage(app.driver, 400, body, what, ...args);

// The notifications recorded after the first `skip`, once there are `count` of them (20 seconds at most).
async function recordedAfter(skip, count) {
  for (let tries = 0; tries < 200 && recorded().length < skip + count; tries++) await new Promise((r) => setTimeout(r, 100));
  return recorded().slice(skip);
}

// Sends a message whose answer ends once `release` runs, after `leave` took the user away from the window.
async function answerEndsAway(name, leave) {
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), heldAnswer(name));
  await inPage(app.driver, typeAndSend, `Check my wallets @scenario:replay-paced`);
  await until(`return document.querySelector("[aria-label='Stop current task']")`, "the running turn");
  await leave();
  writeFileSync(join(app.home, ".fake", name), "");
  await until(`return !document.querySelector("[aria-label='Stop current task']")`, "the end of the turn");
}

test("an answer that ends while the window is in the background or hidden notifies and marks the chat unread", async () => {
  await serve([]);
  const earlier = recorded().length;
  installStandIns(app);
  await onboard(app);
  await until(`return document.querySelector("[data-testid=welcome]")`, "the welcome");
  await inPage(app.driver, `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Settings").click();`);
  await until(
    `const toggle = document.querySelector("button[role=switch][aria-label='Conversation notifications']");
     if (toggle?.getAttribute("aria-checked") === "false") toggle.click();
     return toggle?.getAttribute("aria-checked") === "true";`,
    "notifications on",
  );
  await inPage(app.driver, `[...document.querySelectorAll("[data-testid=sidebar-entry]")][0].querySelector(".sidebar-entry-main").click();`);
  await until(`return document.querySelector("[data-testid=composer-field]")`, "the chat");
  const marked = `Boolean(document.querySelector("[data-testid=sidebar-entry] [aria-label='New result']"))`;
  const unread = `return ${marked};`;

  // Another application takes the focus.
  const other = spawn("xmessage", ["-name", "brisal-e2e-other", "Another application"], { stdio: "ignore" });
  try {
    await answerEndsAway("go-background", async () => {
      const [window] = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--classname", "brisal-e2e-other"], {
        encoding: "utf8",
      })
        .trim()
        .split("\n");
      execFileSync("xdotool", ["windowfocus", "--sync", window]);
      await until(`return !document.hasFocus()`, "the window in the background");
    });
    await until(unread, "the unread mark");
    assert.deepEqual(await recordedAfter(earlier, 1), ["Brisal task finished"]);
  } finally {
    other.kill("SIGKILL");
  }

  // Back in the window, the chat shown is read; then the window is hidden.
  pressKeys(app, "Escape");
  await until(`return document.hasFocus() && !${marked}`, "the chat read again");
  await answerEndsAway("go-hidden", async () => {
    pressKeys(app, "ctrl+h");
    await until(`return document.visibilityState === "hidden"`, "the hidden window");
  });
  await until(unread, "the unread mark");
  assert.deepEqual(await recordedAfter(earlier, 2), ["Brisal task finished", "Brisal task finished"]);
});
