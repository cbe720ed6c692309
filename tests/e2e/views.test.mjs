// The non-chat views in the real window: each view opened at the default and the minimum window size, the
// launch-at-login switch reaching the backend, and the schedule editor and signing-key dialog drawn.
// Screenshots go to BRISAL_SCREENSHOT_DIR for a look by eye; the assertions check what the page drew.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, startApplication } from "./harness.mjs";

const fakesDir = process.env.BRISAL_FAKES_DIR;
const screenshotDir = process.env.BRISAL_SCREENSHOT_DIR;
const SIZES = [
  ["large", 1180, 790],
  ["small", 760, 560],
];
let app;

async function screenshot(name) {
  if (!screenshotDir) return;
  mkdirSync(screenshotDir, { recursive: true });
  writeFileSync(join(screenshotDir, `views-${name}.png`), Buffer.from(await app.driver.takeScreenshot(), "base64"));
}

async function atBothSizes(name) {
  for (const [size, width, height] of SIZES) {
    await app.driver.manage().window().setRect({ width, height });
    await inPage(
      app.driver,
      "await new Promise((r) => setTimeout(r, 400)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));",
    );
    await screenshot(`${name}-${size}`);
  }
  await app.driver.manage().window().setRect({ width: 1180, height: 790 });
}

// Polls `body` in the page until it returns a truthy value.
async function until(body, what, ...args) {
  const value = await inPage(
    app.driver,
    `for (let i = 0; i < 300; i++) {
       const value = await (async () => { ${body} })();
       if (value) return value;
       await new Promise((r) => setTimeout(r, 50));
     }
     return null;`,
    ...args,
  );
  assert.ok(value, `timed out waiting for ${what}`);
  return value;
}

// The page's controller, found through the context the shell provides.
const withController = (body) => `
  const root = document.getElementById("root");
  const key = Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
  const stack = [root[key]];
  let controller = null;
  while (stack.length && !controller) {
    const fiber = stack.pop();
    if (!fiber) continue;
    const value = fiber.memoizedProps?.value;
    if (value?.store?.setState && value.store.getState().onboarding !== undefined) controller = value;
    else stack.push(fiber.sibling, fiber.child);
  }
  if (!controller) return false;
  ${body}`;

// The product account cannot sign in against the stand-ins, so the test moves the controller past the
// onboarding, as a completed onboarding would.
const passOnboarding = withController(`
  if (controller.store.getState().booting) return false;
  controller.store.setState({
    onboarding: false,
    runtimes: [
      { id: "brisal", label: "Brisal", installed: true, authenticated: true, version: "1", canSign: true },
      { id: "claude", label: "Claude", installed: true, authenticated: true, version: "1" },
      { id: "codex", label: "ChatGPT", installed: false, authenticated: false, version: null },
    ],
  });
  return true;`);

const showView = (view) => inPage(app.driver, withController(`controller.setView(args[0]); return true;`), view);

// A view has settled when its own loading indicator has gone.
const settled = (testId) => `
  const view = document.querySelector("[data-testid=${testId}]");
  return view && !view.querySelector("[data-testid=loading-indicator]") ? view.textContent : null;`;

before(async () => {
  app = await startApplication();
  const appDir = join(dirname(app.home), "app");
  for (const name of ["claude", "brisal-runtime"]) {
    copyFileSync(join(fakesDir, name), join(appDir, name));
    chmodSync(join(appDir, name), 0o755);
  }
  mkdirSync(join(app.home, ".fake"), { recursive: true });
  writeFileSync(join(app.home, ".fake", "claude.json"), JSON.stringify({ "auth status": { stdout: '{"loggedIn": true}' } }));
  await inPage(
    app.driver,
    `await window.__IPC__.invoke("save_local_state", {
       key: "legal-consent",
       value: {
         version: "2026-09-14",
         acceptedAt: new Date().toISOString(),
         acknowledgements: { interface: true, "ai-tools": true, risks: true, terms: true },
       },
     });`,
  );
  await app.driver.navigate().refresh();
  await until(`return window.__IPC__ && document.querySelector("[data-testid=onboarding], [data-testid=app-shell]")`, "the onboarding");
  await until(passOnboarding, "the controller");
  await app.driver.manage().window().setRect({ width: 1180, height: 790 });
});

after(async () => {
  await app?.stop();
});

for (const [view, testId] of [
  ["automations", "automations-view"],
  ["wallets", "credentials-view"],
  ["plugins", "plugins-view"],
  ["skills", "skills-view"],
  ["activity", "activity-view"],
  ["settings", "settings-view"],
]) {
  test(`the ${view} view opens and settles`, async () => {
    await showView(view);
    // Whether a backend answers or refuses, the view ends in a drawn state: a list, an empty state or an error.
    const text = await until(settled(testId), `the ${view} view`);
    assert.ok(text.length > 0);
    await atBothSizes(view);
  });
}

test("the launch-at-login switch reaches the backend, which writes the autostart entry", async () => {
  await showView("settings");
  await until(settled("settings-view"), "the settings view");
  const entry = join(app.home, ".config", "autostart", "com.dravane.brisal.desktop.desktop");
  assert.equal(existsSync(entry), false);
  const checked = () =>
    inPage(app.driver, `return document.querySelector("[role=switch][aria-label='Launch at login']")?.getAttribute("aria-checked");`);
  assert.equal(await checked(), "false");
  await inPage(app.driver, `document.querySelector("[role=switch][aria-label='Launch at login']").click();`);
  await until(`return document.querySelector("[role=switch][aria-label='Launch at login']")?.getAttribute("aria-checked") === "true"`, "the switch on");
  assert.match(readFileSync(entry, "utf8"), /^Exec=/m);
  assert.equal(await inPage(app.driver, `return window.__IPC__.invoke("get_launch_at_login");`), true);

  await inPage(app.driver, `document.querySelector("[role=switch][aria-label='Launch at login']").click();`);
  await until(`return document.querySelector("[role=switch][aria-label='Launch at login']")?.getAttribute("aria-checked") === "false"`, "the switch off");
  assert.equal(existsSync(entry), false);
});

test("the schedule editor and the signing-key dialog", async () => {
  await showView("chat");
  await until(`return document.querySelector("[data-testid=welcome]")`, "the chat view");
  await inPage(app.driver, withController(`return controller.openSchedule();`));
  await until(`return document.querySelector("[data-testid=schedule-editor]")`, "the schedule editor");
  await until(`return document.activeElement?.getAttribute("aria-label") === "Message"`, "the message focused");
  await inPage(
    app.driver,
    `const select = document.querySelector("[data-testid=schedule-editor] select");
     const setValue = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
     setValue.call(select, "once");
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
  );
  const dateType = await until(`return document.querySelector("[data-testid=schedule-editor] input")?.type`, "the date field");
  assert.equal(dateType, "datetime-local");
  await atBothSizes("schedule-editor");
  await inPage(app.driver, `document.querySelector("[aria-label='Close schedule']").click();`);
  await until(`return !document.querySelector("[data-testid=schedule-editor]")`, "the editor closed");

  await inPage(app.driver, withController(`controller.openSigningKeyDialog(false); return true;`));
  await until(`return document.querySelector("[data-testid=signing-key-dialog]")`, "the signing-key dialog");
  await atBothSizes("signing-key");
  await inPage(app.driver, `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  await until(`return !document.querySelector("[data-testid=signing-key-dialog]")`, "the dialog closed");
});

// Sample automations and activity placed in the controller's state, so that filled states are drawn in the
// real window while the automation backend is not there to answer.
const sampleState = withController(`
  const now = Date.now();
  const automation = (fields) => ({ backend: "claude", notify: true, createdAt: "2026-01-01T00:00:00Z", recentRuns: [], nextRun: null, ...fields });
  controller.store.setState({
    automations: [
      automation({ id: "a1", conversationId: "c-none-1", name: "Morning market overview", prompt: "Overview", cron: "0 9 * * *",
        enabled: true, nextRun: new Date(now + 36e5).toISOString() }),
      automation({ id: "a2", conversationId: "c-none-2", name: "Watch SOL price", prompt: "Watch", cron: "@monitor:0 * * * *", enabled: false }),
      automation({ id: "a3", conversationId: "c-none-3", name: "Buy $20 of BTC", prompt: "Buy", cron: "@once:2026-01-05T14:00:00.000Z",
        enabled: false, lastRun: "2026-01-05T14:00:03Z", lastStatus: "attention" }),
    ],
    automationsLoaded: true,
    automationsError: "",
    activity: [
      { id: "r1", kind: "agent", title: "Finished conversation", detail: "Claude", createdAt: now - 60e3 },
      { id: "r2", kind: "automation", title: "Scheduled message", detail: "Morning market overview", createdAt: now - 36e5 },
      { id: "r3", kind: "brisal", title: "Saved signing key", detail: "Signing key is ready on this Mac", createdAt: now - 72e5 },
      { id: "r4", kind: "error", title: "Conversation failed", detail: "Claude needs attention", createdAt: now - 864e5 },
      { id: "r5", kind: "tool", title: "Hidden tool record", detail: "never shown", createdAt: now },
    ],
  });
  return true;`);

test("the automations and activity views filled", async () => {
  await showView("automations");
  await until(settled("automations-view"), "the automations view");
  await inPage(app.driver, sampleState);
  await until(`return document.querySelector("[data-testid=automation-list]")`, "the automation list");
  await atBothSizes("automations-filled");
  const labels = await inPage(app.driver, `return [...document.querySelectorAll(".automation-status")].map((e) => e.textContent);`);
  assert.equal(labels[1], "every hour · Paused");
  assert.equal(labels[2], "Needs attention");
  await inPage(app.driver, `document.querySelector("[aria-label='Actions for Buy $20 of BTC']").click();`);
  const items = await until(`return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((e) => e.textContent).join("|")`, "the menu");
  assert.equal(items, "Edit|Remove schedule");
  await atBothSizes("automations-menu");

  await showView("activity");
  await until(`return document.querySelector("[data-testid=activity-view] .activity-row")`, "the activity list");
  const titles = await inPage(app.driver, `return [...document.querySelectorAll(".activity-row strong")].map((e) => e.textContent);`);
  assert.deepEqual(titles, ["Finished conversation", "Scheduled message", "Saved signing key", "Conversation failed"]);
  await atBothSizes("activity-filled");
});
