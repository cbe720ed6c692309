// The Brisal account in the real window: probe_runtimes reports what the stand-in runtime tool says, a sign-in
// reaches the page as its "signin-event" sequence, and an agent sign-out is refused while a turn runs.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, running, startApplication, waitForEnd } from "./harness.mjs";
import { installStandIns, scenario, SIGNING_KEY, storeConsent } from "./onboard.mjs";
import { recordTurnEvents } from "./turn_events.mjs";

let app;

function answers(whoami) {
  scenario(app, "brisal-runtime.json", { "--json whoami": { stdout: JSON.stringify(whoami) }, "--json credentials": {} });
}

const brisalStatus = `
  const list = await window.__IPC__.invoke("probe_runtimes", {});
  return list.find((entry) => entry.id === "brisal");`;

before(async () => {
  app = await startApplication();
  installStandIns(app, ["brisal-runtime", "claude"]);
  mkdirSync(join(app.home, ".config", "brisal"), { recursive: true });
  writeFileSync(join(app.home, ".config", "brisal", "config.json"), JSON.stringify({ signingKey: SIGNING_KEY }));
});

after(async () => {
  await app?.stop();
});

for (const [what, whoami, signedIn] of [
  ["signed in and able to sign when the runtime tool says so", { auth: "oauth", canSign: true }, true],
  ["signed out when the runtime tool says none", { auth: "none", canSign: false }, false],
]) {
  test(`probe_runtimes reports Brisal ${what}`, async () => {
    answers(whoami);
    const status = await inPage(app.driver, brisalStatus);
    assert.equal(status.installed, true);
    assert.equal(status.authenticated, signedIn);
    assert.equal(status.canSign, signedIn);
  });
}

test("a Brisal sign-in reaches the page as starting, browser-open and done", async () => {
  // No scripted whoami: the stand-in's account mode answers from its sign-in state.
  scenario(app, "brisal-runtime.json", "{}");
  scenario(app, "brisal-runtime-login.json", { stdout: "Open https://app.brisal.com/device?code=X in your browser\n" });
  const outcome = await inPage(
    app.driver,
    `const events = [];
     await window.__IPC__.listen("signin-event", (payload) => events.push(payload));
     let result;
     try {
       result = { value: await window.__IPC__.invoke("signin_agent", { backend: "brisal" }) };
     } catch (error) {
       result = { error: String(error) };
     }
     for (let i = 0; i < 40 && events.length < 3; i++) await new Promise((r) => setTimeout(r, 25));
     return { result, events };`,
  );
  assert.deepEqual(outcome.result, { value: null });
  assert.deepEqual(outcome.events, [
    { backend: "brisal", kind: "starting" },
    { backend: "brisal", kind: "browser-open" },
    { backend: "brisal", kind: "done" },
  ]);
  const status = await inPage(app.driver, brisalStatus);
  assert.equal(status.authenticated, true);
});

test("an agent sign-out is refused while a turn runs", async () => {
  await inPage(
    app.driver,
    `${storeConsent}${recordTurnEvents}
     window.__turn = window.__IPC__
       .invoke("start_agent_turn", {
         input: { turnId: "e2e-busy", conversationId: crypto.randomUUID(), backend: "claude",
                  prompt: "@scenario:hang", attachments: [] },
       })
       .catch((error) => String(error));
     for (let i = 0; i < 400 && !window.__turnEvents.some((e) => e.turnId === "e2e-busy"); i++)
       await new Promise((r) => setTimeout(r, 25));`,
  );
  const refused = await inPage(
    app.driver,
    `try {
       await window.__IPC__.invoke("signout_agent", { backend: "claude" });
       return "signed out";
     } catch (error) {
       return String(error);
     }`,
  );
  assert.match(refused, /Finish or stop active tasks before changing an AI connection\./);
  await inPage(
    app.driver,
    `await window.__IPC__.invoke("stop_agent_turn", { turnId: "e2e-busy" }); await window.__turn;`,
  );
});

// Last: the application quits here.
test("a sign-in still running when the application quits ends with it", async () => {
  // Signed out, so that the sign-in runs the login tool, which hangs.
  scenario(app, "brisal-runtime.signed_in", null);
  scenario(app, "brisal-runtime-login.json", {
    stdout: "Open https://app.brisal.com/device?code=X in your browser\n",
    hang: true,
    pid_file: "login.pid",
  });
  await inPage(app.driver, `window.__IPC__.invoke("signin_agent", { backend: "brisal" }).catch(() => {});`);
  const pidFile = join(app.home, ".fake", "login.pid");
  const started = () => existsSync(pidFile) && readFileSync(pidFile, "utf8").trim() !== "";
  for (let i = 0; i < 300 && !started(); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(started(), "the login tool started");
  const login = Number(readFileSync(pidFile, "utf8"));
  assert.ok(running(login));
  const pid = app.pid();
  try {
    await app.driver.quit();
  } catch {
    // The window went with the application before the answer.
  }
  await waitForEnd([pid, login], 15_000);
  assert.ok(!running(pid), "the application quit");
  assert.ok(!running(login), "the login tool ended with it");
  await app.stop();
  app = null;
});
