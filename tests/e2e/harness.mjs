// Starts the real brisal-desktop through WebKitWebDriver in a temporary home and opens a WebDriver session; the
// helpers that drive its page and window.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { connect, createServer } from "node:net";
import { availableParallelism, constants, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

export const desktopBinary = process.env.BRISAL_DESKTOP;
export const pageDir = process.env.BRISAL_PAGE_DIR;
const screenshotDir = process.env.BRISAL_SCREENSHOT_DIR;
const driverProgram = process.env.BRISAL_WEBKIT_DRIVER || "WebKitWebDriver";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.on("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

function copyExecutable(from, to) {
  mkdirSync(dirname(to), { recursive: true });
  copyFileSync(from, to);
  chmodSync(to, 0o755);
}

// The executable is copied, not linked: it looks for its companions beside its own path. The driver starts it
// through a small script that writes how it ended to `exitFile(root)`; should the script end first (the
// driver ends it with the session), the application gets SIGTERM and is not left running.
function installApplication(root) {
  const installed = join(root, "app", "brisal-desktop");
  copyExecutable(desktopBinary, installed);
  const gate = join(dirname(desktopBinary), "brisal-agent");
  if (existsSync(gate)) copyExecutable(gate, join(root, "app", "brisal-agent"));
  const launcher = join(root, "brisal-launch");
  writeFileSync(
    launcher,
    `#!/bin/sh\nsetpriv --pdeathsig TERM -- '${installed}' "$@"\necho $? > '${exitFile(root)}.new'\nmv '${exitFile(root)}.new' '${exitFile(root)}'\n`,
  );
  chmodSync(launcher, 0o755);
  return launcher;
}

function exitFile(root) {
  return join(root, "exit-status");
}

/** How the application ended ("killed by SIGSEGV", "exit status 1"), waiting up to `timeoutMs` for it to end;
 * null while it runs. */
async function applicationExit(root, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (existsSync(exitFile(root))) {
      const status = Number(readFileSync(exitFile(root), "utf8"));
      // The shell reports a death by signal N as status 128 + N; the application exits with 0 or 1.
      const signal = status > 128 && Object.keys(constants.signals).find((name) => constants.signals[name] === status - 128);
      return signal ? `killed by ${signal}` : `exit status ${status}`;
    }
    if (Date.now() >= deadline) return null;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A command that fails because the session is lost says how the application ended, or that it still runs
// (then the page crashed or hung).
function reportingExit(executor, root) {
  const execute = executor.execute.bind(executor);
  executor.execute = async (command) => {
    try {
      return await execute(command);
    } catch (error) {
      // A command under way when the application ends fails without a message; the next ones with "session
      // deleted".
      const lost = error?.name === "NoSuchSessionError" || !error?.message || /session|crash|hang/i.test(error.message);
      const ended = await applicationExit(root, lost ? 2_000 : 0);
      if (ended) error.message = `${error.message ?? ""} (the application ended: ${ended})`.trimStart();
      else if (lost) error.message = `${error.message ?? ""} (the application still runs)`.trimStart();
      throw error;
    }
  };
  return executor;
}

// The processes `parent` started whose names begin with `name`.
function childPids(parent, name = "") {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const command = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent && command.startsWith(name)) pids.push(Number(entry));
    } catch {
      // The process ended meanwhile.
    }
  }
  return pids;
}

// The process id of the guard the driver started (through its launch script): it stays above the application.
function guardPid(driverPid) {
  const launcher = childPids(driverPid, "brisal-launch")[0];
  return launcher === undefined ? undefined : childPids(launcher, "brisal-guard")[0];
}

// The process id of the application the driver started, under its guard.
function applicationPid(driverPid) {
  const guard = guardPid(driverPid);
  return guard === undefined ? undefined : childPids(guard, "brisal-desktop")[0];
}

// True while `pid` runs (a zombie counts as ended).
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

export async function waitForEnd(pids, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (pids.some(running) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
}

// Gives the application and its web processes `timeoutMs` to end after the session, then kills them: one left
// running would keep the test runner's output open, or write into the home while it is removed.
async function endApplication(pids, timeoutMs) {
  await waitForEnd(pids, timeoutMs);
  for (const pid of pids.filter(running)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // It ended meanwhile.
    }
  }
  await waitForEnd(pids, 2_000);
}

/** `promise`, or a failure saying that `what` did not happen within `ms`. */
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`not within ${Math.round(ms / 1000)} s: ${what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Waits until the page is ready: the bridge script ran and the shell document is parsed.
async function pageReady(driver) {
  await inPage(
    driver,
    `for (let i = 0; i < 200 && !(window.__IPC__ && document.readyState !== "loading"); i++)
       await new Promise((r) => setTimeout(r, 50));`,
  );
}

// Resolves once the application's page is ready. `options.env` adds to or replaces the application's
// environment; `options.beforeStart(home)` prepares the home before the application starts; `options.homeName`
// names the home folder ("home" by default).
export async function startApplication(options = {}) {
  if (!desktopBinary) throw new Error("BRISAL_DESKTOP is not set");
  const root = mkdtempSync(join(tmpdir(), "brisal-e2e-"));
  const home = join(root, options.homeName ?? "home");
  mkdirSync(home, { recursive: true });
  const binary = installApplication(root);

  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    BRISAL_WEBDRIVER: "1",
    // No session bus: nothing autolaunched per display (portals, their mounts in the home), as in CI.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, "no-session-bus")}`,
    // Update checks go to a closed loopback port unless a suite serves them: a test never reaches the network.
    BRISAL_TEST_UPDATE_ENDPOINT:
      process.env.BRISAL_TEST_UPDATE_ENDPOINT ?? "https://127.0.0.1:9/updates/{{target}}/latest.json",
    ...options.env,
  };
  await options.beforeStart?.(home);
  const driverProcess = spawn(driverProgram, [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
  await waitForPort(port, 10_000);

  const executor = reportingExit(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), root);
  const capabilities = new Capabilities({ "webkitgtk:browserOptions": { binary, args: [] } });
  // Ends the driver and the application it started, after `quit` (which may fail: the application may be gone).
  const end = async (quit) => {
    const guard = guardPid(driverProcess.pid);
    const pid = applicationPid(driverProcess.pid);
    const pids = [
      ...childPids(driverProcess.pid, "brisal-launch"),
      ...(guard === undefined ? [] : [guard]),
      ...(pid === undefined ? [] : [pid, ...childPids(pid)]),
    ];
    await quit().catch(() => {});
    driverProcess.kill("SIGTERM");
    await endApplication(pids, 5_000);
    rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  // The driver waits for the application without a limit of its own: a start that hangs fails here, saying so.
  let driver;
  try {
    driver = await within(WebDriver.createSession(executor, capabilities), 60_000 * loadScale(), "the driver's session started");
  } catch (error) {
    await end(async () => {});
    throw error;
  }

  const application = {
    driver,
    home,
    pid: () => applicationPid(driverProcess.pid),
    /** The guard above the application, which ends what the application started once it has ended. */
    guardPid: () => guardPid(driverProcess.pid),
    /** How the application ended ("killed by SIGKILL", "exit status 0"), waiting up to `timeoutMs`; null while it runs. */
    exit: (timeoutMs) => applicationExit(root, timeoutMs),
    /** The web process that runs the page (its name is cut to 15 characters). */
    webPid: () => childPids(applicationPid(driverProcess.pid), "WebKitWebProces")[0],
    stop: () => end(() => driver.quit()),
  };
  try {
    await pageReady(driver);
  } catch (error) {
    await application.stop();
    throw error;
  }
  return application;
}

// Runs `body` (an async function's source) in the page and returns its result.
export function inPage(driver, body, ...args) {
  return driver.executeScript(`return (async (...args) => { ${body} })(...arguments);`, ...args);
}

/** How many times longer than on a quiet machine a wait in the page may take: the load per core this process may
 * run on (a minute's average), from 1 to 4. */
export function loadScale() {
  return Math.min(4, Math.max(1, loadavg()[0] / availableParallelism()));
}

// The polls of one script at most: two seconds, well within the driver's script time-out.
const POLLS_PER_SCRIPT = 40;

/** Polls `body` (an async function's source) in the page every 50 ms, `tries` times at most (more on a busy
 * machine, see `loadScale`); resolves to its first truthy value, or null. The polls run in scripts of two seconds
 * at most, so a long wait never meets the driver's script time-out. */
export async function pollInPage(driver, tries, body, ...args) {
  const total = Math.ceil(tries * loadScale());
  for (let done = 0; done < total; done += POLLS_PER_SCRIPT) {
    const value = await inPage(
      driver,
      `for (let i = 0; i < ${Math.min(POLLS_PER_SCRIPT, total - done)}; i++) {
         const value = await (async () => { ${body} })();
         if (value) return value;
         await new Promise((r) => setTimeout(r, 50));
       }
       return null;`,
      ...args,
    );
    if (value) return value;
  }
  return null;
}

/** As `pollInPage`, failing with "timed out waiting for <what>" when `body` never returns a truthy value. */
export async function waitInPage(driver, tries, body, what, ...args) {
  const value = await pollInPage(driver, tries, body, ...args);
  assert.ok(value, `timed out waiting for ${what}`);
  return value;
}

/** Writes the window's screenshot to BRISAL_SCREENSHOT_DIR/<name>.png; nothing when that is not set. */
export async function screenshot(driver, name) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, `${name}.png`), Buffer.from(await driver.takeScreenshot(), "base64"));
}

// The default window size, and the minimum.
export const DEFAULT_SIZE = { width: 1180, height: 790 };
const WINDOW_SIZES = [
  ["large", DEFAULT_SIZE.width, DEFAULT_SIZE.height],
  ["small", 760, 560],
];

/** Screenshots `<name>-large` and `<name>-small` at the default and the minimum window size; `atSize` runs after
 * each resize, before the shot. The window returns to the default size unless `restore` is false. */
export async function atWindowSizes(driver, name, atSize, { restore = true } = {}) {
  let page;
  for (const [size, width, height] of WINDOW_SIZES) {
    await driver.manage().window().setRect({ width, height });
    await atSize();
    if (width === DEFAULT_SIZE.width) page = await inPage(driver, "return [innerWidth, innerHeight].join()");
    await screenshot(driver, `${name}-${size}`);
  }
  if (!restore) return;
  await driver.manage().window().setRect(DEFAULT_SIZE);
  // The page takes the size in its own time: a click before that would land where the small layout had the target.
  await waitInPage(
    driver,
    200,
    `if ([innerWidth, innerHeight].join() !== args[0]) return false;
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     return true;`,
    "the page at the default size",
    page,
  );
}

/** Gives the page 400 ms to lay out after a resize, and with `paint` two animation frames more. */
export function settleLayout(driver, { paint = false } = {}) {
  const frames = " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
  return inPage(driver, `await new Promise((r) => setTimeout(r, 400));${paint ? frames : ""}`);
}

// A real key press on the X display: WebDriver's key events go to the web view alone, while the menu bar's
// accelerators (Ctrl+K among them) are the window's.
export function pressKeys(app, keys) {
  const [window] = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(app.pid())], { encoding: "utf8" })
    .trim()
    .split("\n");
  execFileSync("xdotool", ["windowfocus", "--sync", window]);
  execFileSync("xdotool", ["key", "--clearmodifiers", keys]);
}
