// The page's web process killed: the page is loaded again, from the stored documents as on a start, and
// answers commands; a page whose process keeps dying is reloaded at most three times a minute.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { inPage, screenshot, startApplication, waitInPage } from "./harness.mjs";
import { storeConsent } from "./onboard.mjs";
import { pageSessions } from "./page_sessions.mjs";

let app;
const { killWebProcess, pageBack, detach } = pageSessions(() => app);

before(async () => {
  app = await startApplication();
});

after(async () => {
  await detach();
  await app?.stop();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
