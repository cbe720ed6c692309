// The way into the application in the real window: the acknowledgements accepted through the form, the
// onboarding against the stand-in runtime tool and agents, the empty shell, a streamed turn, a stopped turn, and the conversation restored after a reload.
// Screenshots go to BRISAL_SCREENSHOT_DIR for a look by eye.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { atWindowSizes, DEFAULT_SIZE, inPage, pollInPage, screenshot, settleLayout, startApplication } from "./harness.mjs";
import {
  installStandIns,
  openDesktop,
  pasteSigningKey,
  scenario,
  signInToBrisal,
  signInToProvider,
  typeAndSend,
} from "./onboard.mjs";

let app;

async function atBothSizes(name) {
  await atWindowSizes(app.driver, `gates-${name}`, () => settleLayout(app.driver, { paint: true }));
}

// Polls `body` in the page until it returns a truthy value; on a time-out, shows what the page drew.
async function until(body, what, ...args) {
  const value = await pollInPage(app.driver, 300, body, ...args);
  if (!value) {
    await screenshot(app.driver, `gates-timeout-${what.replaceAll(" ", "-")}`);
    const seen = await inPage(app.driver, messages).catch(() => null);
    assert.fail(
      `timed out waiting for ${what}; messages: ${JSON.stringify(seen)}`,
    );
  }
  return value;
}

const messages = `
  return [...document.querySelectorAll("[data-testid^=message-]")]
    .filter((e) => e.dataset.testid === "message-user" || e.dataset.testid === "message-assistant")
    .map((e) => ({ role: e.dataset.testid.slice(8), status: e.dataset.status ?? null, text: e.textContent.trim() }));`;

before(async () => {
  app = await startApplication();
  installStandIns(app, ["claude", "codex", "brisal-runtime"]);
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
});

after(async () => {
  await app?.stop();
});

test("the acknowledgements are accepted through the form and stored", async () => {
  await until(
    `return document.querySelector("[data-testid=legal-gate]")`,
    "the acknowledgement form",
  );
  const continueButton = await app.driver.findElement(
    By.css("[data-testid=legal-gate] button[type=submit]"),
  );
  assert.equal(await continueButton.isEnabled(), false);
  await atBothSizes("legal");
  for (const id of ["interface", "ai-tools", "risks", "terms"])
    await app.driver.findElement(By.id(`legal-${id}`)).click();
  assert.equal(await continueButton.isEnabled(), true);
  await continueButton.click();
  await until(
    `return document.querySelector("[data-testid=onboarding], [data-testid=app-shell]")`,
    "the next screen",
  );
  const stored = JSON.parse(
    readFileSync(
      join(app.home, ".brisal-desktop/state/legal-consent.json"),
      "utf8",
    ),
  );
  assert.equal(stored.version, "2026-09-14");
  assert.match(
    stored.acceptedAt,
    /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/,
  );
});

test("the onboarding asks for the product account and its sign-in returns when it fails", async () => {
  const title = await until(
    `return document.querySelector("[data-testid=onboarding] h1")?.textContent`,
    "the onboarding",
  );
  assert.equal(title, "Sign in to Brisal");
  await atBothSizes("onboarding");
  // A sign-in the runtime tool does not complete: no message, the button comes back.
  scenario(app, "brisal-runtime-login.json", { complete: false, exit: 1 });
  await app.driver
    .findElement(By.xpath("//button[normalize-space()='Sign in']"))
    .click();
  await until(
    `const button = [...document.querySelectorAll("[data-testid=onboarding] button")].find((b) => b.textContent.trim() === "Sign in");
     return button && !button.disabled;`,
    "the sign-in button back",
  );
  assert.equal(
    await inPage(
      app.driver,
      `return document.querySelectorAll("[data-testid=onboarding] [role=alert]").length;`,
    ),
    0,
  );
});

test("the Brisal sign-in, the signing key, and the provider step with the sign-in dialog over it", async () => {
  await signInToBrisal(app);
  await atBothSizes("onboarding-signing-key");
  await pasteSigningKey(app);
  const title = await until(
    `return document.querySelector("[data-testid=onboarding] h1")?.textContent`,
    "the provider step",
  );
  assert.equal(title, "Sign in to an AI provider");
  await atBothSizes("onboarding-providers");
  // A ChatGPT sign-in the runtime does not complete: the dialog ends in its error phase with Close and Try again.
  scenario(app, "codex-login.json", { complete: false, exit: 1 });
  await app.driver
    .findElement(By.css("button[aria-label='Sign in to ChatGPT']"))
    .click();
  await until(
    `return [...document.querySelectorAll("[data-testid=signin-dialog] button")].some((b) => b.textContent === "Try again")`,
    "the sign-in failure",
  );
  await atBothSizes("signin-dialog");
  await app.driver
    .findElement(By.xpath("//button[normalize-space()='Close']"))
    .click();
  await until(
    `return !document.querySelector("[data-testid=signin-dialog]")`,
    "the dialog closed",
  );
  await signInToProvider(app, "Claude");
  assert.equal(
    await inPage(app.driver, `return document.querySelector("[data-testid=onboarding] h1")?.textContent`),
    "You’re ready",
  );
  await atBothSizes("onboarding-ready");
});

test("the empty shell after the onboarding", async () => {
  await openDesktop(app);
  await until(
    `return document.querySelector("[data-testid=app-shell] [data-testid=welcome]")`,
    "the shell",
  );
  await atBothSizes("shell");
});

test("a message streams its answer, a second turn is stopped, and a reload restores both", async () => {
  await inPage(app.driver, typeAndSend, "Say hello @scenario:full");
  const first = await until(
    `const all = (async () => { ${messages} })();
     return all.then((list) => (list.length === 2 && list[1].status === "complete" && /Hello/.test(list[1].text) ? list : null));`,
    "the streamed answer",
  );
  assert.equal(first[0].text, "Say hello @scenario:full");
  assert.match(first[1].text, /Hello/);

  // The backend can stop a turn once its agent runs: wait for the agent's first event before pressing Stop.
  await inPage(
    app.driver,
    `window.__agentEvents = [];
     await window.__IPC__.listen("agent-event", (payload) => window.__agentEvents.push(payload));`,
  );
  await inPage(app.driver, typeAndSend, "Wait for ever @scenario:hang");
  await until(
    `return document.querySelector("button[aria-label='Stop current task']")`,
    "the running turn",
  );
  await until(
    `return window.__agentEvents.some((event) => event.kind === "session")`,
    "the agent's start",
  );
  await inPage(
    app.driver,
    `document.querySelector("button[aria-label='Stop current task']").click();`,
  );
  const stopped = await until(
    `const all = (async () => { ${messages} })();
     return all.then((list) => (list.length === 4 && list[3].status === "error" ? list : null));`,
    "the stopped turn",
  );
  assert.match(stopped[3].text, /Stopped/);

  // The conversations are stored within a second; after a reload they come back.
  const file = join(app.home, ".brisal-desktop/state/conversations.json");
  await until(
    `await new Promise((r) => setTimeout(r, 1500)); return true;`,
    "the save delay",
  );
  assert.ok(existsSync(file));
  await app.driver.navigate().refresh();
  const restored = await until(
    `const all = (async () => { ${messages} })();
     return all.then((list) => (list.length === 4 && /Hello/.test(list[1].text) ? list : null));`,
    "the restored conversation",
  );
  assert.deepEqual(
    restored.map((m) => [m.role, m.status]),
    [
      ["user", null],
      ["assistant", "complete"],
      ["user", null],
      ["assistant", "error"],
    ],
  );
  assert.equal(restored[0].text, first[0].text);
  assert.equal(restored[1].text, first[1].text);
});
