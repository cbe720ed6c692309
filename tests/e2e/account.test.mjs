// The Brisal account in the real window: probe_runtimes reports what the stand-in runtime tool says, a sign-in
// reaches the page as its "signin-event" sequence, and an agent sign-out is refused while a turn runs.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, startApplication } from "./harness.mjs";

const fakesDir = process.env.BRISAL_FAKES_DIR;
let app;

// A signing key of the stored form: prefix, then Base64url of {"p","s"} with 64 hexadecimal digits each.
const hex = "ab".repeat(32);
const signingKey = `brsk1.${Buffer.from(JSON.stringify({ p: hex, s: hex })).toString("base64url")}`;

function answers(whoami) {
  mkdirSync(join(app.home, ".fake"), { recursive: true });
  writeFileSync(
    join(app.home, ".fake", "brisal-runtime.json"),
    JSON.stringify({ "--json whoami": { stdout: JSON.stringify(whoami) }, "--json credentials": {} }),
  );
}

const brisalStatus = `
  const list = await window.__IPC__.invoke("probe_runtimes", {});
  return list.find((entry) => entry.id === "brisal");`;

before(async () => {
  app = await startApplication();
  const appDir = join(dirname(app.home), "app");
  for (const name of ["brisal-runtime", "claude"]) {
    copyFileSync(join(fakesDir, name), join(appDir, name));
    chmodSync(join(appDir, name), 0o755);
  }
  mkdirSync(join(app.home, ".config", "brisal"), { recursive: true });
  writeFileSync(join(app.home, ".config", "brisal", "config.json"), JSON.stringify({ signingKey }));
});

after(async () => {
  await app?.stop();
});

test("probe_runtimes reports Brisal signed in and able to sign when the runtime tool says so", async () => {
  answers({ auth: "oauth", canSign: true });
  const status = await inPage(app.driver, brisalStatus);
  assert.equal(status.installed, true);
  assert.equal(status.authenticated, true);
  assert.equal(status.canSign, true);
});

test("probe_runtimes reports Brisal signed out when the runtime tool says none", async () => {
  answers({ auth: "none", canSign: false });
  const status = await inPage(app.driver, brisalStatus);
  assert.equal(status.installed, true);
  assert.equal(status.authenticated, false);
  assert.equal(status.canSign, false);
});

test("a Brisal sign-in reaches the page as starting, browser-open and done", async () => {
  // No scripted whoami: the stand-in's account mode answers from its sign-in state.
  writeFileSync(join(app.home, ".fake", "brisal-runtime.json"), "{}");
  writeFileSync(
    join(app.home, ".fake", "brisal-runtime-login.json"),
    JSON.stringify({ stdout: "Open https://app.brisal.com/device?code=X in your browser\n" }),
  );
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
    `await window.__IPC__.invoke("save_local_state", {
       key: "legal-consent",
       value: {
         version: "2026-09-14",
         acceptedAt: new Date().toISOString(),
         acknowledgements: { interface: true, "ai-tools": true, risks: true, terms: true },
       },
     });
     window.__turnEvents = [];
     await window.__IPC__.listen("agent-event", (payload) => window.__turnEvents.push(payload));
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
