// Signed self-update end to end: the page checks a local HTTPS endpoint (its certificate trusted only by this
// test), downloads and installs the update with the whole progress sequence, and the new version is in place
// and running after the restart.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { desktopBinary, inPage, startApplication } from "./harness.mjs";
import { startUpdateServer } from "../platform/updater_server.mjs";

const work = mkdtempSync(join(tmpdir(), "brisal-update-"));
const archive = join(work, "site", "releases", "update.tar.gz");
let server;
let app;

// The release 0.1.25: this build's programs and a file that only the new version has, signed with a key made
// here.
function makeRelease() {
  const release = join(work, "release");
  mkdirSync(release, { recursive: true });
  mkdirSync(dirname(archive), { recursive: true });
  mkdirSync(join(work, "site", "updates", "linux-x86_64"), { recursive: true });
  for (const name of ["brisal-desktop", "brisal-agent"]) {
    const from = join(dirname(desktopBinary), name);
    if (!existsSync(from)) continue;
    copyFileSync(from, join(release, name));
    chmodSync(join(release, name), 0o755);
  }
  writeFileSync(join(release, "release.txt"), "0.1.25\n");
  execFileSync("tar", ["-czf", archive, "-C", release, "."]);

  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", join(work, "key.pem"), "-out", join(work, "cert.pem"), "-days", "2", "-subj", "/CN=localhost",
    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
  ], { stdio: "ignore" });
  execFileSync("minisign", ["-G", "-W", "-p", join(work, "release.pub"), "-s", join(work, "release.key")], {
    stdio: "ignore",
  });
  execFileSync("minisign", ["-S", "-s", join(work, "release.key"), "-m", archive, "-t", "Brisal 0.1.25"], {
    stdio: "ignore",
  });
}

before(async () => {
  makeRelease();
  server = await startUpdateServer({
    root: join(work, "site"),
    cert: join(work, "cert.pem"),
    key: join(work, "key.pem"),
  });
  const base = `https://127.0.0.1:${server.port}`;
  writeFileSync(
    join(work, "site", "updates", "linux-x86_64", "latest.json"),
    JSON.stringify({
      version: "0.1.25",
      notes: "Signed self-update",
      pub_date: "2026-12-01T09:00:00Z",
      platforms: {
        "linux-x86_64": {
          // Served in eight pieces, so that the page sees progress between the start and the end.
          url: `${base}/slow/releases/update.tar.gz`,
          signature: readFileSync(`${archive}.minisig`).toString("base64"),
        },
      },
    }),
  );
  // Test-only settings, read by test-automation builds driven through WebDriver.
  process.env.BRISAL_TEST_UPDATE_ENDPOINT = `${base}/updates/{{target}}/latest.json`;
  process.env.BRISAL_TEST_UPDATE_PUBKEY = readFileSync(join(work, "release.pub")).toString("base64");
  process.env.BRISAL_TEST_UPDATE_CA_FILE = join(work, "cert.pem");
  app = await startApplication();
});

after(async () => {
  await app?.stop();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

test("the page installs a signed update with its progress, then restarts into it", async () => {
  const appDir = join(dirname(app.home), "app");
  const seen = await inPage(
    app.driver,
    `const events = [];
     const listener = await window.__IPC__.listen("updater-progress", (payload) => events.push(payload));
     const found = await window.__IPC__.invoke("plugin:updater|check");
     const installed = await window.__IPC__.invoke("plugin:updater|download_and_install", { rid: found.rid });
     await window.__IPC__.unlisten("updater-progress", listener);
     return { found, installed, events };`,
  );

  assert.deepEqual(seen.found, {
    rid: seen.found.rid,
    currentVersion: "0.1.24",
    version: "0.1.25",
    date: "2026-12-01T09:00:00Z",
    body: "Signed self-update",
  });
  assert.equal(seen.installed, null);

  const size = statSync(archive).size;
  const names = seen.events.map((event) => event.event);
  assert.deepEqual(seen.events[0], { rid: seen.found.rid, event: "Started", data: { contentLength: size } });
  assert.deepEqual(seen.events.at(-1), { rid: seen.found.rid, event: "Finished" });
  const progress = seen.events.slice(1, -1);
  assert.ok(progress.length >= 2, `progress events: ${names.join(", ")}`);
  assert.ok(progress.every((event) => event.event === "Progress" && event.rid === seen.found.rid));
  assert.equal(progress.reduce((sum, event) => sum + event.data.chunkLength, 0), size);

  // The new version in place with the list of its files, nothing left beside the installation.
  assert.equal(readFileSync(join(appDir, "release.txt"), "utf8"), "0.1.25\n");
  assert.match(readFileSync(join(appDir, ".brisal-files"), "utf8"), /^brisal-desktop$/m);
  assert.deepEqual(readFileSync(join(appDir, "brisal-desktop")), readFileSync(desktopBinary));
  assert.deepEqual(readdirSync(dirname(appDir)).filter((name) => name.startsWith(".app.update-")), []);

  // The restart runs the installed program, not the replaced one.
  const pid = app.pid();
  assert.match(readlinkSync(`/proc/${pid}/exe`), /\(deleted\)$/);
  await inPage(app.driver, `window.__IPC__.invoke("plugin:process|restart"); return null;`).catch(() => {});
  const deadline = Date.now() + 10_000;
  let exe = "";
  while (Date.now() < deadline) {
    try {
      exe = readlinkSync(`/proc/${pid}/exe`);
    } catch {
      exe = "";
    }
    if (exe === join(appDir, "brisal-desktop")) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(exe, join(appDir, "brisal-desktop"));
  // Restarted under the same guard, not under one more: once its page runs, it is still the guard's application.
  const guard = app.guardPid();
  for (let i = 0; i < 200 && !app.webPid(); i++) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(app.webPid(), "the restarted application's page did not start");
  assert.equal(app.guardPid(), guard);
  assert.equal(app.pid(), pid);
});

// Everything below `dir` with each file's content.
function snapshot(dir) {
  return readdirSync(dir, { recursive: true })
    .sort()
    .map((name) => [name, statSync(join(dir, name)).isFile() ? readFileSync(join(dir, name), "utf8") : "folder"]);
}

test("a folder shared with other files is refused before anything is downloaded, and left as it was", async () => {
  let appDir;
  const shared = await startApplication({
    beforeStart(home) {
      appDir = join(dirname(home), "app");
      writeFileSync(join(appDir, "notes.txt"), "the user's notes\n");
    },
  });
  try {
    const before = snapshot(appDir);
    const refusal = await inPage(
      shared.driver,
      `try { await window.__IPC__.invoke("plugin:updater|check"); return "no refusal"; } catch (error) { return String(error); }`,
    );
    assert.equal(
      refusal,
      `Brisal can’t update itself in ${appDir}: that folder also holds “notes.txt”, which Brisal didn’t install. ` +
        "Move Brisal into a folder of its own to get updates.",
    );
    assert.deepEqual(snapshot(appDir), before);
    assert.deepEqual(readdirSync(dirname(appDir)).filter((name) => name.startsWith(".app.update-")), []);
  } finally {
    await shared.stop();
  }
});
