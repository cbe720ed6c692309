// A second launch on the same application home hands over to the running instance and writes nothing there.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { lstatSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { startApplication } from "./harness.mjs";

let app;

before(async () => {
  app = await startApplication();
});

after(async () => {
  await app?.stop();
});

// Every path under `dir` with its modification time and mode, links not followed.
function snapshot(dir, out = new Map()) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const stat = lstatSync(path, { bigint: true });
    out.set(path, `${stat.mtimeNs} ${stat.mode}`);
    if (stat.isDirectory()) snapshot(path, out);
  }
  return out;
}

test("a second launch leaves the running instance's home unchanged", () => {
  const appHome = join(app.home, ".brisal-desktop");
  const before = snapshot(appHome);
  assert.ok(before.size > 0, "the first instance prepared its home");

  const second = spawnSync(join(dirname(app.home), "app", "brisal-desktop"), [], {
    env: {
      ...process.env,
      HOME: app.home,
      XDG_CONFIG_HOME: join(app.home, ".config"),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dirname(app.home), "no-session-bus")}`,
    },
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.equal(second.status, 0, second.stderr);
  assert.match(second.stderr, /already running/);
  assert.deepEqual(snapshot(appHome), before);
});
