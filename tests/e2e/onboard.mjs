// The way into the application through its own screens, against the stand-in runtime tool and agents: the
// acknowledgements accepted through the form, the Brisal sign-in, a pasted signing key, an AI provider signed
// in through the sign-in dialog, then "Open Brisal Desktop". Every page end-to-end test enters this way; the
// tests of the commands alone store the acknowledgements directly.
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By } from "selenium-webdriver";
import { DEFAULT_SIZE, startApplication, waitInPage } from "./harness.mjs";

const fakesDir = process.env.BRISAL_FAKES_DIR;

// A signing key the validator accepts: the prefix, then Base64url of {"p","s"} with 64 hexadecimal digits each.
const hex = "ab".repeat(32);
export const SIGNING_KEY = `brsk1.${Buffer.from(JSON.stringify({ p: hex, s: hex })).toString("base64url")}`;

/** Copies the stand-ins (`claude`, `codex`, `brisal-runtime`, `brisal-sdk-bridge`, ...) beside the application. */
export function installStandIns(app, names = ["claude", "brisal-runtime"]) {
  if (!fakesDir) throw new Error("BRISAL_FAKES_DIR is not set");
  const appDir = join(dirname(app.home), "app");
  for (const name of names) {
    copyFileSync(join(fakesDir, name), join(appDir, name));
    chmodSync(join(appDir, name), 0o755);
  }
  mkdirSync(join(app.home, ".fake"), { recursive: true });
}

/** Writes (or with `null` removes) a stand-in scenario file under $HOME/.fake. */
export function scenario(app, name, value) {
  const path = join(app.home, ".fake", name);
  if (value === null) rmSync(path, { force: true });
  else writeFileSync(path, typeof value === "string" ? value : JSON.stringify(value));
}

/** The records the stand-in `name` logged under $HOME/.fake/log, one a call, in order; none before its first. A
 * record still being written (its line not ended yet) is not one yet. */
export function standInLog(app, name) {
  const log = join(app.home, ".fake", "log", `${name}.jsonl`);
  if (!existsSync(log)) return [];
  const text = readFileSync(log, "utf8");
  return text
    .slice(0, text.lastIndexOf("\n") + 1)
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// Polls for each onboarding step, 50 ms apart: up to 20 seconds.
const STEP_TRIES = 400;

/** Page source that stores the acknowledgements as accepted, as the form does: the application opens past them. */
export const storeConsent = `
  await window.__IPC__.invoke("save_local_state", {
    key: "legal-consent",
    value: {
      version: "2026-09-14",
      acceptedAt: new Date().toISOString(),
      acknowledgements: { interface: true, "ai-tools": true, risks: true, terms: true },
    },
  });`;

/** Page source that puts `args[0]` into the composer as the user types it. */
export const setDraft = `
  const field = document.querySelector("[data-testid=composer-field]");
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  setValue.call(field, args[0]);
  field.dispatchEvent(new Event("input", { bubbles: true }));`;

/** Page source that types `args[0]` into the composer and sends it with Enter. */
export const typeAndSend = `${setDraft}
  await new Promise((r) => setTimeout(r, 50));
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return true;`;

const title = `document.querySelector("[data-testid=onboarding] h1")?.textContent`;

async function clickButton(driver, text) {
  await driver.findElement(By.xpath(`//button[normalize-space()='${text}']`)).click();
}

export async function acceptAcknowledgements(app) {
  await waitInPage(app.driver, STEP_TRIES, `return document.querySelector("[data-testid=legal-gate]")`, "the acknowledgements");
  for (const id of ["interface", "ai-tools", "risks", "terms"]) await app.driver.findElement(By.id(`legal-${id}`)).click();
  await app.driver.findElement(By.css("[data-testid=legal-gate] button[type=submit]")).click();
  await waitInPage(app.driver, STEP_TRIES, `return document.querySelector("[data-testid=onboarding], [data-testid=app-shell]")`, "the next screen");
}

/** Signs in to Brisal from the onboarding's first step; resolves on the signing-key step. */
export async function signInToBrisal(app) {
  await waitInPage(app.driver, STEP_TRIES, `return ${title} === "Sign in to Brisal"`, "the account step");
  scenario(app, "brisal-runtime-login.json", { stdout: "Open https://app.brisal.com/device?code=E2E in your browser\n" });
  await clickButton(app.driver, "Sign in");
  await waitInPage(app.driver, STEP_TRIES, `return ${title} === "Paste your signing key"`, "the signing-key step");
}

/** Pastes a valid signing key and saves it; resolves on the provider step. */
export async function pasteSigningKey(app) {
  await app.driver.findElement(By.id("signing-key")).sendKeys(SIGNING_KEY);
  await app.driver.findElement(By.css("[data-testid=onboarding] button[type=submit]")).click();
  await waitInPage(app.driver, STEP_TRIES, `return ${title} === "You’re ready" || ${title} === "Sign in to an AI provider"`, "the provider step");
}

/** Signs in to an AI provider ("Claude" or "ChatGPT") through the sign-in dialog; resolves once it shows signed in. */
export async function signInToProvider(app, label = "Claude") {
  await app.driver.findElement(By.css(`button[aria-label='Sign in to ${label}']`)).click();
  await waitInPage(
    app.driver,
    STEP_TRIES,
    `return !document.querySelector("[data-testid=signin-dialog]") && document.querySelector("button[aria-label='Sign out of ${label}']")`,
    `the ${label} sign-in`,
  );
}

export async function openDesktop(app) {
  await waitInPage(app.driver, STEP_TRIES, `return ${title} === "You’re ready"`, "the ready step");
  await clickButton(app.driver, "Open Brisal Desktop");
  await waitInPage(app.driver, STEP_TRIES, `return document.querySelector("[data-testid=app-shell]")`, "the application shell");
}

/** The whole way in, from a fresh home to the application shell, with `providers` signed in. */
export async function onboard(app, { providers = ["Claude"] } = {}) {
  await acceptAcknowledgements(app);
  await signInToBrisal(app);
  await pasteSigningKey(app);
  for (const label of providers) await signInToProvider(app, label);
  await openDesktop(app);
}

/** An application started with `env`, its stand-in agents in place, at the default size and onboarded; its scripts
 * may take two minutes (long answers). */
export async function startReader(env) {
  const application = await startApplication({ env });
  installStandIns(application);
  await application.driver.manage().window().setRect(DEFAULT_SIZE);
  await application.driver.manage().setTimeouts({ script: 120_000 });
  await onboard(application);
  return application;
}

/** The Brisal client id of the stand-in account that `signedInWithAutomations` signs in. */
export const AUTOMATION_CLIENT_ID = "client-e2e";

/** An automation record bound to that account, enabled and due since long ago; `fields` replace the defaults. */
export function automationRecord(fields) {
  return {
    conversationId: null,
    brisalClientId: AUTOMATION_CLIENT_ID,
    name: "Morning summary",
    cron: "*/15 * * * *",
    backend: "claude",
    model: null,
    effort: null,
    enabled: true,
    notify: false,
    createdAt: "2026-01-01T00:00:00Z",
    ...fields,
  };
}

/** Signs the home in to the stand-in Brisal account and stores `automations` (records) for it. */
export function signedInWithAutomations(home, automations) {
  mkdirSync(join(home, ".config", "brisal"), { recursive: true });
  const token = `h.${Buffer.from(JSON.stringify({ cid: AUTOMATION_CLIENT_ID })).toString("base64url")}.s`;
  writeFileSync(join(home, ".config", "brisal", "config.json"), JSON.stringify({ oauth: { accessToken: token } }));
  mkdirSync(join(home, ".brisal-desktop"), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, ".brisal-desktop", "automations.json"), JSON.stringify(automations));
}
