// A Brisal sign-in started from Settings in the real window, against a login tool that never returns: it runs on
// while the user is elsewhere, every view shows it with its Cancel, and Cancel ends the login tool and lets the next
// message through at once. The page follows GTK_THEME from the environment, so a run with "Adwaita:dark" and
// BRISAL_SCREENSHOT_DIR set shows the rows in the dark theme.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { By } from "selenium-webdriver";
import { atWindowSizes, DEFAULT_SIZE, inPage, running, startApplication, waitForEnd, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, scenario, typeAndSend } from "./onboard.mjs";

const REFUSAL = "An account or automation change is in progress. Try again shortly.";
const TRIES = 400;
let app;

before(async () => {
  app = await startApplication();
  installStandIns(app);
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await onboard(app);
});

after(async () => {
  await app?.stop();
});

const until = (body, what) => waitInPage(app.driver, TRIES, body, what);

/** The texts of the enabled and the disabled buttons inside the element `selector` selects. */
const buttonsIn = (selector) =>
  until(
    `const root = document.querySelector(${JSON.stringify(selector)});
     if (!root) return null;
     const texts = (disabled) => [...root.querySelectorAll("button")].filter((b) => b.disabled === disabled).map((b) => b.textContent.trim());
     return { enabled: texts(false), disabled: texts(true) };`,
    selector,
  );

const accountRow = "[aria-labelledby=settings-account] .settings-row";
const connectCard = ".connect-card";

async function showView(label) {
  await app.driver.findElement(By.xpath(`//aside//button[normalize-space()='${label}']`)).click();
  await until(`return document.querySelector("button[aria-current=page]")?.textContent === ${JSON.stringify(label)}`, label);
}

async function waitForButtons(selector, expected, what) {
  await until(
    `const root = document.querySelector(${JSON.stringify(selector)});
     if (!root) return false;
     const texts = (disabled) => [...root.querySelectorAll("button")].filter((b) => b.disabled === disabled).map((b) => b.textContent.trim()).join("|");
     return texts(false) === ${JSON.stringify(expected.enabled.join("|"))} && texts(true) === ${JSON.stringify(expected.disabled.join("|"))};`,
    what,
  );
}

test("a sign-in started in Settings runs on, shows again with its Cancel, and Cancel releases the chats", async () => {
  // Signed out elsewhere; the login tool waits for a browser approval that never comes.
  scenario(app, "brisal-runtime.signed_in", null);
  scenario(app, "brisal-runtime-login.json", {
    stdout: "Open https://app.brisal.com/device?code=X in your browser\n",
    hang: true,
    pid_file: "login.pid",
  });
  await showView("Settings");
  await waitForButtons(accountRow, { enabled: ["Sign in"], disabled: [] }, "the Sign in button");
  await app.driver.findElement(By.xpath(`//section[@aria-labelledby='settings-account']//button[normalize-space()='Sign in']`)).click();
  const pidFile = join(app.home, ".fake", "login.pid");
  for (let i = 0; i < 300 && !(existsSync(pidFile) && readFileSync(pidFile, "utf8").trim()); i++)
    await new Promise((resolve) => setTimeout(resolve, 50));
  const login = Number(readFileSync(pidFile, "utf8"));
  assert.ok(running(login), "the login tool runs");
  const signingIn = { enabled: ["Cancel"], disabled: ["Signing in…"] };
  await waitForButtons(accountRow, signingIn, "Signing in… with its Cancel");
  await atWindowSizes(app.driver, "signin-settings", () => waitForButtons(accountRow, signingIn, "the row at this size"));

  // Elsewhere the sign-in shows too, and coming back to Settings shows it as it was.
  await showView("Credentials");
  const loading = { enabled: ["Cancel"], disabled: ["Loading"] };
  await waitForButtons(connectCard, loading, "the connect card's running sign-in");
  await atWindowSizes(app.driver, "signin-credentials", () => waitForButtons(connectCard, loading, "the card at this size"));
  await showView("Settings");
  await waitForButtons(accountRow, signingIn, "Signing in… after coming back");
  assert.ok(running(login), "the login tool still runs");

  await app.driver.findElement(By.xpath(`//section[@aria-labelledby='settings-account']//button[normalize-space()='Cancel']`)).click();
  await waitForEnd([login], 10_000);
  assert.ok(!running(login), "Cancel ended the login tool");
  await waitForButtons(accountRow, { enabled: ["Sign in"], disabled: [] }, "Sign in again");
  assert.deepEqual(await buttonsIn(accountRow), { enabled: ["Sign in"], disabled: [] });

  // The chats are not held: a message sent right away gets its answer.
  await app.driver.findElement(By.css("button[aria-label='New conversation with Claude']")).click();
  await until(`return document.querySelector("[data-testid=welcome]")`, "a new conversation");
  await inPage(app.driver, typeAndSend, "Hello after the cancel");
  const outcome = await until(
    `const answer = document.querySelector("[data-testid=message-assistant]");
     if (document.body.textContent.includes(${JSON.stringify(REFUSAL)})) return "refused";
     return answer && answer.dataset.status !== "streaming" && answer.dataset.status ? answer.dataset.status : null;`,
    "the answer",
  );
  assert.equal(outcome, "complete");
});
