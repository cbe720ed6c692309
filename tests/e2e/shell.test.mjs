// The desktop shell end to end: page scheme and policy, bridge, permission list, argument errors, events,
// window dragging.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, pageDir, startApplication, waitInPage } from "./harness.mjs";

let app;

before(async () => {
  app = await startApplication();
});

after(async () => {
  await app?.stop();
});

function builtFiles() {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else files.push("/" + path.slice(pageDir.length + 1));
    }
  };
  walk(pageDir);
  return files.sort();
}

function expectedPolicy() {
  const hashes = builtFiles()
    .filter((key) => key.endsWith(".js"))
    .map((key) => `'sha256-${createHash("sha256").update(readFileSync(join(pageDir, key))).digest("base64")}'`);
  return (
    "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; frame-src 'none'; " +
    `object-src 'none'; script-src 'self' ${hashes.join(" ")}; style-src 'self' 'unsafe-inline'; ` +
    "font-src 'self' data:; connect-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:"
  );
}

test("the page comes from the embedded table, with the policy on the shell", async () => {
  assert.equal(await app.driver.getCurrentUrl(), "brisal://localhost/");
  const seen = await inPage(
    app.driver,
    `const shell = await fetch("/index.html");
     const files = {};
     for (const key of args[0]) {
       const response = await fetch(key);
       const bytes = new Uint8Array(await response.arrayBuffer());
       const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
       files[key] = { type: response.headers.get("content-type"), sha256: btoa(String.fromCharCode(...digest)) };
     }
     let missing;
     try { missing = (await fetch("/assets/missing.js")).status; } catch (error) { missing = "refused"; }
     return {
       policy: shell.headers.get("content-security-policy"),
       assetPolicy: (await fetch(args[0].find((key) => key.endsWith(".js")))).headers.get("content-security-policy"),
       files, missing, secure: window.isSecureContext, uuid: typeof crypto.randomUUID,
       bridge: Object.keys(window.__IPC__).sort(), cores: window.__IPC__.cores,
     };`,
    builtFiles(),
  );
  assert.equal(seen.policy, expectedPolicy());
  assert.equal(seen.assetPolicy, null);
  for (const key of builtFiles()) {
    const digest = createHash("sha256").update(readFileSync(join(pageDir, key))).digest("base64");
    assert.equal(seen.files[key].sha256, digest, key);
  }
  assert.equal(seen.files["/index.html"].type, "text/html");
  for (const key of builtFiles().filter((k) => k.endsWith(".js"))) assert.equal(seen.files[key].type, "text/javascript");
  assert.equal(seen.missing, "refused");
  assert.equal(seen.secure, true);
  assert.equal(seen.uuid, "function");
  assert.deepEqual(seen.bridge, ["__emit", "__quitting", "cores", "invoke", "invokeJson", "listen", "unlisten"]);
  // The application runs with this runner's cores (taskset, a container), which the engine does not count.
  assert.equal(seen.cores, availableParallelism());
});

test("an inline script injected into the page does not run", async () => {
  const seen = await inPage(
    app.driver,
    `const violations = [];
     document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
     const script = document.createElement("script");
     script.textContent = "window.__inlineRan = true;";
     document.body.appendChild(script);
     await new Promise((r) => setTimeout(r, 200));
     return { ran: window.__inlineRan === true, violations };`,
  );
  assert.equal(seen.ran, false);
  assert.ok(seen.violations.some((d) => d.startsWith("script-src")), JSON.stringify(seen.violations));
});

test("framework commands outside the permission list are refused", async () => {
  const seen = await inPage(
    app.driver,
    `const outcome = async (cmd, a) => window.__IPC__.invoke(cmd, a).then((v) => ({ ok: v }), (e) => ({ error: e }));
     return {
       close: await outcome("plugin:window|close", {}),
       emit: await outcome("plugin:event|emit", { event: "agent-event", payload: {} }),
       nearMiss: await outcome("Probe_runtimes"),
       granted: await outcome("plugin:notification|is_permission_granted"),
     };`,
  );
  assert.deepEqual(seen.close, { error: "command plugin:window|close not allowed" });
  assert.deepEqual(seen.emit, { error: "command plugin:event|emit not allowed" });
  assert.deepEqual(seen.nearMiss, { error: "command Probe_runtimes not allowed" });
  assert.deepEqual(seen.granted, { ok: true });
  assert.equal(await app.driver.getCurrentUrl(), "brisal://localhost/"); // the window is still there
});

test("a command with a mistyped argument settles once with the argument text", async () => {
  const seen = await inPage(
    app.driver,
    `let settled = 0;
     const outcome = await window.__IPC__.invoke("set_launch_at_login", { enabled: "true" })
       .then((v) => ({ ok: v }), (e) => ({ error: e }))
       .finally(() => settled++);
     await new Promise((r) => setTimeout(r, 200));
     const after = await window.__IPC__.invoke("get_launch_at_login").catch((e) => "error: " + e);
     return { outcome, settled, after };`,
  );
  assert.deepEqual(seen.outcome, {
    error: "invalid argument `enabled` for command `set_launch_at_login`: invalid type: string, expected a boolean",
  });
  assert.equal(seen.settled, 1);
  assert.equal(seen.after, false);
});

test("lone surrogates reach the application as U+FFFD, escaped text unchanged; JSON text arguments alike", async () => {
  const seen = await inPage(
    app.driver,
    `const value = { lone: "a\\ud800b\\udc00", pair: "\\ud83d\\ude00", escaped: "\\\\ud800", ["k\\ud800"]: 1 };
     const ipc = window.__IPC__;
     const seen = [];
     for (const save of [
       () => ipc.invoke("save_local_state", { key: "hidden-sessions", value }),
       () => ipc.invokeJson("save_local_state", JSON.stringify({ key: "hidden-sessions", value })),
     ]) {
       await save();
       seen.push(await ipc.invoke("load_local_state", { key: "hidden-sessions" }));
       await ipc.invoke("save_local_state", { key: "hidden-sessions", value: [] });
     }
     seen.push(await ipc.invokeJson("load_local_state", "{not json").catch((error) => typeof error));
     return seen;`,
  );
  const expected = { lone: "a\ufffdb\ufffd", pair: "\u{1f600}", escaped: "\\ud800", "k\ufffd": 1 };
  assert.deepEqual(seen, [expected, expected, "string"]);
});

test("a long message goes in parts and arrives whole, lone surrogates mended across the cuts", async () => {
  // Cuts fall at every place of a unit with a lone surrogate, a backslash, a pair and a quote; the second value
  // is a run of backslashes longer than a part.
  const seen = await inPage(
    app.driver,
    `const ipc = window.__IPC__;
     const values = ["a\\ud800\\\\\\ud83d\\ude00\\"".repeat(100000), "\\\\".repeat(300000) + "\\ud800x"];
     const seen = [];
     for (const value of values) {
       await ipc.invoke("save_local_state", { key: "hidden-sessions", value });
       const back = await ipc.invoke("load_local_state", { key: "hidden-sessions" });
       seen.push([back.length, back === value.toWellFormed()]);
     }
     await ipc.invoke("save_local_state", { key: "hidden-sessions", value: [] });
     return seen;`,
  );
  assert.deepEqual(seen, [
    [600_000, true],
    [300_002, true],
  ]);
});

test("events reach a listener in emission order", async () => {
  await inPage(
    app.driver,
    `window.__received = [];
     window.__listenId = await window.__IPC__.listen("e2e:sequence", (p) => window.__received.push(p.n));`,
  );
  process.kill(app.pid(), "SIGUSR2"); // test builds: emits 500 numbered events from another thread
  const received = await inPage(
    app.driver,
    `for (let i = 0; i < 200 && window.__received.length < 500; i++) await new Promise((r) => setTimeout(r, 25));
     await window.__IPC__.unlisten("e2e:sequence", window.__listenId);
     return window.__received;`,
  );
  assert.deepEqual(received, Array.from({ length: 500 }, (_, i) => i));
});

test("navigation away from the page and new windows are refused", async () => {
  const seen = await inPage(
    app.driver,
    `const opened = window.open("https://example.com/");
     location.href = "https://example.com/";
     await new Promise((r) => setTimeout(r, 300));
     return { opened: opened === null, href: location.href };`,
  );
  assert.deepEqual(seen, { opened: true, href: "brisal://localhost/" });
});

test("a window drag needs a held button, and a press starts one drag", async () => {
  // A layer over the page that takes the pointer and counts clicks.
  await inPage(
    app.driver,
    `const layer = document.createElement("div");
     layer.id = "e2e-pointer-layer";
     layer.style.cssText = "position:fixed;inset:0;z-index:2147483647";
     window.__clicks = 0;
     layer.addEventListener("click", () => window.__clicks++);
     document.body.append(layer);`,
  );
  const [window] = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(app.pid())], {
    encoding: "utf8",
  })
    .trim()
    .split("\n");
  const pointer = (...steps) => execFileSync("xdotool", steps);
  const drag = () =>
    inPage(
      app.driver,
      `return window.__IPC__.invoke("plugin:window|start_dragging").then(() => "ok", (error) => error);`,
    );
  const refused = "start dragging: no pointer press on the window";
  const clicks = () => inPage(app.driver, `return window.__clicks;`);

  pointer("mousemove", "--window", window, "400", "300");
  assert.equal(await drag(), refused); // no press yet
  pointer("click", "1");
  await waitInPage(app.driver, 100, `return window.__clicks === 1`, "the click");
  assert.equal(await drag(), refused); // the button is up again

  pointer("mousedown", "1");
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 200));`);
  assert.deepEqual([await drag(), await drag()], ["ok", refused]);
  pointer("mouseup", "1");

  // The next click reaches the page.
  pointer("mousemove", "--window", window, "420", "320", "click", "1");
  await waitInPage(app.driver, 100, `return window.__clicks === 2`, "the click after the drag");
  assert.equal(await clicks(), 2);
  await inPage(app.driver, `document.getElementById("e2e-pointer-layer").remove();`);
});
