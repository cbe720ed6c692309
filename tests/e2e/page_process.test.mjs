// The page's web process killed: the page is loaded again, from the stored documents as on a start, and
// answers commands; a page whose process keeps dying is reloaded at most three times a minute.
//
// The driver ends its session when the page's process dies; a second driver attaches a new session to the
// running application through the inspector server the first one started it with.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { after, before, test } from "node:test";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { freePort, inPage, pollInPage, screenshot, startApplication, waitInPage } from "./harness.mjs";
import { storeConsent } from "./onboard.mjs";

const driverProgram = process.env.BRISAL_WEBKIT_DRIVER || "WebKitWebDriver";
let app;
let attached; // { driverProcess, driver }

before(async () => {
  app = await startApplication();
});

after(async () => {
  await detach();
  await app?.stop();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function listening(port) {
  for (let i = 0; i < 200; i++) {
    const open = await new Promise((resolve) => {
      const socket = connect(port, "127.0.0.1", () => socket.end(resolve(true)));
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await sleep(50);
  }
  throw new Error(`the second driver did not listen on port ${port}`);
}

// A new session on the running application, through a driver of its own: the page it shows now.
async function attach() {
  await detach();
  const environment = readFileSync(`/proc/${app.pid()}/environ`, "utf8").split("\0");
  const target = environment.find((entry) => entry.startsWith("WEBKIT_INSPECTOR_SERVER=")).split("=")[1];
  const port = await freePort();
  const driverProcess = spawn(driverProgram, [`--port=${port}`, `--target=${target}`], {
    stdio: ["ignore", "inherit", "inherit"],
  });
  attached = { driverProcess };
  await listening(port);
  attached.driver = await WebDriver.createSession(
    new Executor(new HttpClient(`http://127.0.0.1:${port}`)),
    new Capabilities({}),
  );
  return attached.driver;
}

async function detach() {
  try {
    await attached?.driver?.quit();
  } catch {
    // The session ended with the page.
  }
  attached?.driverProcess.kill("SIGTERM");
  attached = undefined;
}

// Kills the page's web process; resolves once it is gone.
async function killWebProcess() {
  const pid = app.webPid();
  assert.ok(pid, "no web process");
  process.kill(pid, "SIGKILL");
  for (let i = 0; i < 100 && app.webPid() === pid; i++) await sleep(50);
  return pid;
}

// Resolves to a session on the page once a new web process runs it and its bridge is ready; null when none
// came up within `timeoutMs`.
async function pageBack(killed, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const pid = app.webPid();
    if (pid && pid !== killed) {
      try {
        const driver = await attach();
        if (await pollInPage(driver, 200, `return window.__IPC__ && document.readyState !== "loading"`)) return driver;
      } catch {
        // The new page is not there yet.
      }
    }
    await sleep(100);
  }
  return null;
}

test("a killed page comes back from the stored documents and answers commands", async () => {
  await waitInPage(
    app.driver,
    200,
    `return document.querySelector("[data-testid=legal-gate]")`,
    "the acknowledgements",
  );
  await inPage(app.driver, storeConsent);
  const driver = await pageBack(await killWebProcess());
  assert.ok(driver, "the page did not come back");
  // The stored acknowledgements are read as on a start: the page opens past them.
  await waitInPage(
    driver,
    200,
    `return document.querySelector("[data-testid=onboarding], [data-testid=app-shell]")`,
    "the screen after the acknowledgements",
  );
  await screenshot(driver, "page-process-reloaded");
  const seen = await inPage(
    driver,
    `return {
       launchAtLogin: await window.__IPC__.invoke("get_launch_at_login"),
       consent: (await window.__IPC__.invoke("load_local_state", { key: "legal-consent" })).acknowledgements,
     };`,
  );
  assert.deepEqual(seen, {
    launchAtLogin: false,
    consent: { interface: true, "ai-tools": true, risks: true, terms: true },
  });
});

test("a page whose process keeps dying is reloaded three times a minute, then stays closed", async () => {
  // A fresh start: its reloads are the only ones counted. Each page is killed once it runs (a web process
  // killed while it starts takes the engine's user side with it).
  await detach();
  await app.stop();
  app = await startApplication();
  for (let reload = 1; reload <= 3; reload++)
    assert.ok(await pageBack(await killWebProcess()), `reload ${reload} did not happen`);
  await killWebProcess();
  await sleep(5_000);
  assert.equal(app.webPid(), undefined, "a fourth reload within the minute");
  assert.ok(app.pid(), "the application ended");
});
