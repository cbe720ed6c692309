// The Brisal account in the real window: probe_runtimes reports what the stand-in runtime tool says.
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
  copyFileSync(join(fakesDir, "brisal-runtime"), join(appDir, "brisal-runtime"));
  chmodSync(join(appDir, "brisal-runtime"), 0o755);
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
