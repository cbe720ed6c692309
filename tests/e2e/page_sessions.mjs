// Sessions on a page whose web process is killed. The driver ends its session when the page's process dies; a
// second driver attaches a new session to the running application through the inspector server the first one
// started it with.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { WebDriver, Capabilities } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { freePort, pollInPage } from "./harness.mjs";

const driverProgram = process.env.BRISAL_WEBKIT_DRIVER || "WebKitWebDriver";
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

/** Kills and attaches again to the page of `app()` (the application of the moment). */
export function pageSessions(app) {
  let attached; // { driverProcess, driver }

  // A new session on the running application, through a driver of its own: the page it shows now.
  async function attach() {
    await detach();
    const environment = readFileSync(`/proc/${app().pid()}/environ`, "utf8").split("\0");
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
    const pid = app().webPid();
    assert.ok(pid, "no web process");
    process.kill(pid, "SIGKILL");
    for (let i = 0; i < 100 && app().webPid() === pid; i++) await sleep(50);
    return pid;
  }

  // Resolves to a session on the page once a new web process runs it and its bridge is ready; null when none
  // came up within `timeoutMs`.
  async function pageBack(killed, timeoutMs = 20_000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const pid = app().webPid();
      if (pid && pid !== killed) {
        try {
          const driver = await attach();
          if (await pollInPage(driver, 200, `return window.__IPC__ && document.readyState !== "loading"`))
            return driver;
        } catch {
          // The new page is not there yet.
        }
      }
      await sleep(100);
    }
    return null;
  }

  return { killWebProcess, pageBack, detach };
}
