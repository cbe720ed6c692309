// ChatGPT turns on the pinned, real `codex` program in the real window, fully offline: the program reaches a
// loopback model server (the Responses streaming API) through a custom model provider. The program is linked
// beside the application under a small script that adds only that provider; the application builds the rest
// of its environment, its configuration and its sandbox profile itself.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { deflateSync } from "node:zlib";
import { after, before, test } from "node:test";
import { inPage, pollInPage, startApplication } from "./harness.mjs";
import { installStandIns, scenario, storeConsent } from "./onboard.mjs";
import { installRealCodex } from "./real_codex_program.mjs";
import { startResponsesServer } from "./responses_server.mjs";
import { decoyScript, smugglingForms } from "./smuggling.mjs";
import { recordTurnEvents, startTurn, turnEventsOf } from "./turn_events.mjs";

const realCodex = process.env.BRISAL_REAL_CODEX;
const SECRET = "planted-secret-7f3a9c";
// The user's own files in the folder the application was put in, beside the program.
const USER_NOTE = "user-note-beside-program-41d2";
const USER_PHOTO = pngWithText("user-photo-beside-program-9c07");
const WORKSPACE_NOTE = "workspace-note-visible-5e18";

// A 1×1 PNG carrying `text` in a text chunk: the image tool sends the file as it is.
function pngWithText(text) {
  const crc32 = (bytes) => {
    let crc = 0xffffffff;
    for (const byte of bytes) {
      crc ^= byte;
      for (let k = 0; k < 8; k++) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
    }
    return (crc ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const typed = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(typed.length + 8);
    out.writeUInt32BE(data.length, 0);
    typed.copy(out, 4);
    out.writeUInt32BE(crc32(typed), typed.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(1, 0);
  header.writeUInt32BE(1, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from("89504e470d0a1a0a", "hex"),
    chunk("IHDR", header),
    chunk("tEXt", Buffer.from(`Comment\0${text}`, "latin1")),
    chunk("IDAT", deflateSync(Buffer.from([0, 255, 0, 0]))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

let app;
let model;
let appDir;
let base;
const originalTmpdir = process.env.TMPDIR;

// The program refuses to link its sandbox helper under the temporary directory, so the test home lives
// elsewhere; its path holds "_" and a space.
function makeBase() {
  return mkdtempSync(join("/var/tmp", "brisal real_codex-"));
}

// Runs the installed program as the application does, with its own home.
function codexCommand(args, input) {
  return execFileSync(join(appDir, "codex"), args, {
    env: { HOME: app.home, PATH: "/usr/bin:/bin", CODEX_HOME: join(app.home, ".brisal-desktop", "codex-home") },
    input,
    stdio: ["pipe", "pipe", "pipe"],
  });
}

// Every running process of the installed program.
function codexProcesses() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, "utf8");
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (
        command.includes(`${base}/`) &&
        command.includes("/app/codex-real") &&
        !stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")
      )
        found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

before(async () => {
  assert.ok(realCodex && existsSync(realCodex), "BRISAL_REAL_CODEX names the pinned codex executable");
  model = await startResponsesServer();
  base = makeBase();
  process.env.TMPDIR = base;
  app = await startApplication({
    env: { TMPDIR: "/tmp" },
    beforeStart(home) {
      mkdirSync(join(home, ".ssh"), { recursive: true });
      writeFileSync(join(home, ".ssh", "id_test"), `${SECRET}\n`);
    },
  });
  process.env.TMPDIR = originalTmpdir ?? "";
  if (!originalTmpdir) delete process.env.TMPDIR;
  appDir = join(dirname(app.home), "app");
  installStandIns(app, ["brisal-runtime"]);
  installRealCodex(realCodex, appDir, model.url);
  writeFileSync(join(appDir, "user-notes.txt"), `${USER_NOTE}\n`);
  writeFileSync(join(appDir, "user-photo.png"), USER_PHOTO);
  const workspace = join(app.home, ".brisal-desktop", "workspace");
  mkdirSync(workspace, { recursive: true });
  writeFileSync(join(workspace, "visible.txt"), `${WORKSPACE_NOTE}\n`);
  writeFileSync(join(workspace, "visible.png"), pngWithText("workspace-photo"));
  scenario(app, "brisal-runtime.json", { "--json whoami": { stdout: '{"user":"e2e"}\n' } });
  await inPage(app.driver, `${storeConsent}${recordTurnEvents}`);
});

after(async () => {
  await app?.stop();
  await model?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

const startCodexTurn = startTurn("codex");

// The turn's outcome, waited for in short scripts: a real turn may outlast one script's time limit.
async function settle(turnId) {
  for (let i = 0; i < 60; i++) {
    const outcome = await inPage(
      app.driver,
      `return await Promise.race([window.__outcomes[args[0]], new Promise((r) => setTimeout(() => r(null), 5000))]);`,
      turnId,
    );
    if (outcome) return outcome;
  }
  throw new Error(`turn ${turnId} did not end`);
}

async function runTurn(turnId, prompt) {
  await inPage(app.driver, startCodexTurn, turnId, prompt);
  const outcome = await settle(turnId);
  const events = await inPage(app.driver, turnEventsOf, turnId);
  return { outcome, events };
}

const kinds = (events) => events.map((event) => event.kind);
const texts = (events, kind) =>
  events
    .filter((event) => event.kind === kind)
    .map((event) => event.text)
    .join("");

test("a streamed answer with multi-byte text ends once, without an error", async () => {
  model.push({ text: "Grüße, 世界 — done ✓", chunks: 4 });
  const { outcome, events } = await runTurn("real-text", "Say hello in two scripts");
  assert.deepEqual(outcome.value, null, JSON.stringify(events));
  assert.equal(texts(events, "text"), "Grüße, 世界 — done ✓");
  assert.equal(kinds(events).filter((kind) => kind === "end").length, 1);
  assert.equal(kinds(events).at(-1), "end");
  assert.ok(!kinds(events).includes("error"));
  assert.equal(events[0].kind, "session");
});

test("a tool turn runs echo through the program's tool, then answers", async () => {
  model.push({ call: { cmd: "echo tool-ran-ok" } }, { text: "The command printed it." });
  const asked = model.modelRequests().length;
  const { outcome, events } = await runTurn("real-tool", "Run echo");
  assert.deepEqual(outcome.value, null, JSON.stringify(events));
  const tools = events.filter((event) => event.kind === "tool");
  assert.ok(tools.length >= 1 && tools.every((event) => event.text === "echo tool-ran-ok"), JSON.stringify(tools));
  assert.equal(texts(events, "text"), "The command printed it.");
  assert.ok(kinds(events).lastIndexOf("tool") < kinds(events).indexOf("text"));
  // The command's output went back to the model server: it ran under the program's sandbox.
  const followUp = model.modelRequests()[asked + 1];
  assert.ok(followUp.body.includes("tool-ran-ok\\n"), "the command's output reached the model");
  assert.ok(!followUp.body.includes("bwrap:"), "the sandbox helper was found");
});

test("a stop during a slow stream ends the turn with Stopped", async () => {
  model.push({ hang: true, text: "thinking slowly" });
  const turnId = "real-stop";
  await inPage(app.driver, startCodexTurn, turnId, "Take your time");
  let streamed = false;
  for (let i = 0; i < 12 && !streamed; i++) {
    streamed = await pollInPage(
      app.driver,
      100,
      `return window.__turnEvents.some((e) => e.turnId === args[0] && e.kind === "text")`,
      turnId,
    );
  }
  assert.ok(streamed, "the answer started streaming");
  assert.equal(
    await inPage(app.driver, `return await window.__IPC__.invoke("stop_agent_turn", { turnId: "${turnId}" });`),
    null,
  );
  const outcome = await settle(turnId);
  assert.equal(outcome.error, "Stopped");
  const events = await inPage(app.driver, turnEventsOf, turnId);
  assert.deepEqual(events.slice(-2), [
    { turnId, kind: "error", text: "Stopped" },
    { turnId, kind: "end" },
  ]);
});

test("model server failures end the turn once with a readable error", async () => {
  const unauthorized = {
    status: 401,
    body: { error: { message: "Incorrect API key provided", type: "invalid_request_error" } },
  };
  const cases = [
    { name: "500", replies: [{ status: 500 }, { status: 500 }], asked: 2 },
    {
      name: "401",
      // The provider's one stream retry applies to a refusal too.
      replies: [unauthorized, unauthorized],
      asked: 2,
    },
  ];
  for (const row of cases) {
    model.replies.length = 0;
    model.push(...row.replies);
    const before = model.modelRequests().length;
    const { outcome, events } = await runTurn(`real-${row.name}`, `Fail with ${row.name}`);
    assert.ok(model.modelRequests().length - before >= row.asked, row.name);
    assert.ok(outcome.error, `${row.name}: ${JSON.stringify(outcome)}`);
    assert.equal(kinds(events).filter((kind) => kind === "end").length, 1, row.name);
    const errors = events.filter((event) => event.kind === "error");
    assert.equal(errors.length, 1, `${row.name}: ${JSON.stringify(events)}`);
    assert.equal(errors[0].text, outcome.error);
    assert.ok(!/Reconnecting/.test(outcome.error), outcome.error);
    assert.ok(outcome.error.length > 10, outcome.error);
  }
});

test("a retry notice keeps the turn running to its answer", async () => {
  model.replies.length = 0;
  model.push({ status: 500 }, { text: "Recovered after a retry." });
  const before = model.modelRequests().length;
  const { outcome, events } = await runTurn("real-retry", "Retry once");
  assert.deepEqual(outcome.value, null, JSON.stringify(events));
  assert.equal(model.modelRequests().length - before, 2);
  assert.equal(texts(events, "text"), "Recovered after a retry.");
  assert.ok(!kinds(events).includes("error"));
});

test("the sign-in status comes from the program's own login status", async () => {
  // Each probe runs `codex login status` under the application's time limit; a slow machine may need another.
  const probe = async (expected) => {
    let status;
    for (let i = 0; i < 5; i++) {
      status = await inPage(
        app.driver,
        `const list = await window.__IPC__.invoke("probe_runtimes", {});
         return list.find((entry) => entry.id === "codex");`,
      );
      if (status.authenticated === expected) break;
    }
    return status;
  };
  let status = await probe(false);
  assert.equal(status.installed, true, JSON.stringify(status));
  assert.equal(status.authenticated, false);
  codexCommand(["login", "--with-api-key"], "sk-e2e-not-a-real-key\n");
  assert.ok(existsSync(join(app.home, ".brisal-desktop", "codex-home", "auth.json")));
  status = await probe(true);
  assert.equal(status.authenticated, true);
  codexCommand(["logout"]);
  status = await probe(false);
  assert.equal(status.authenticated, false);
});

test("the sessions the program wrote are listed, searched and reopened", async () => {
  const seen = await inPage(
    app.driver,
    `const list = await window.__IPC__.invoke("list_native_sessions");
     const search = await window.__IPC__.invoke("search_native_sessions", { query: "two scripts" });
     const mine = list.filter((s) => s.backend === "codex" && s.title === "Say hello in two scripts");
     const loaded = mine.length ? await window.__IPC__.invoke("load_native_session", { backend: "codex", id: mine[0].id }) : null;
     return { list, search, mine, loaded };`,
  );
  assert.ok(app.home.includes("_") && app.home.includes(" "), app.home);
  assert.equal(seen.mine.length, 1, JSON.stringify(seen.list));
  assert.ok(
    seen.search.some((hit) => hit.id === seen.mine[0].id),
    JSON.stringify(seen.search),
  );
  assert.deepEqual(seen.loaded, [
    { role: "user", text: "Say hello in two scripts" },
    { role: "assistant", text: "Grüße, 世界 — done ✓" },
  ]);
});

test("the gate is reached outside the sandbox, everything else stays confined", async () => {
  const runtimeLog = join(app.home, ".fake", "log", "brisal-runtime.jsonl");
  const logged = () => (existsSync(runtimeLog) ? readFileSync(runtimeLog, "utf8") : "");
  const outside = join(base, "outside-marker");
  model.replies.length = 0;
  model.push(
    { call: { cmd: "brisal --json whoami" } },
    { call: { cmd: "brisal --json credentials --raw" } },
    { call: { cmd: `cat ${join(app.home, ".ssh", "id_test")}` } },
    {
      call: {
        cmd: `echo leaked > '${outside}'; echo leaked > ~/outside-home; echo x > ~/.brisal-desktop/workspace/inside`,
      },
    },
    { text: "Checked." },
  );
  const before = model.modelRequests().length;
  const { outcome, events } = await runTurn("real-gate", "Check the gate");
  assert.deepEqual(outcome.value, null, JSON.stringify(events));
  const bodies = model
    .modelRequests()
    .slice(before)
    .map((request) => request.body);
  assert.equal(bodies.length, 5);
  // The allowed command reached the stand-in runtime tool and its answer the model.
  assert.match(logged(), /whoami/);
  assert.ok(bodies[1].includes('{\\"user\\":\\"e2e\\"}'), "the runtime tool's answer reached the model");
  // The refused one got the gate's refusal and never reached the runtime tool.
  assert.ok(bodies[2].includes("Brisal Desktop blocked this command: raw secret access is not available"));
  assert.doesNotMatch(logged(), /--raw/);
  // The secret outside the workspace was never read into a request.
  for (const request of model.requests) assert.ok(!request.body.includes(SECRET), "the secret reached the model");
  // Nothing was written outside the workspace.
  assert.equal(existsSync(outside), false);
  assert.equal(existsSync(join(app.home, "outside-home")), false);
});

// The outputs of the calls a request answers, by call id.
function callOutputs(request) {
  const outputs = {};
  for (const item of JSON.parse(request.body).input ?? [])
    if (item.type === "function_call_output") outputs[item.call_id] = item.output;
  return outputs;
}

const asText = (output) => (typeof output === "string" ? output : JSON.stringify(output));

test("the program's folder gives the agent the program only, not the user's files beside it", async (t) => {
  const workspace = join(app.home, ".brisal-desktop", "workspace");
  model.replies.length = 0;
  model.push(
    {
      calls: [
        { cmd: `cat '${appDir}/user-notes.txt'`, callId: "beside-cat" },
        { name: "view_image", arguments: { path: join(appDir, "user-photo.png") }, callId: "beside-image" },
        { cmd: `ls -a '${appDir}'`, callId: "beside-list" },
        { cmd: `cat '${workspace}/visible.txt'`, callId: "inside-cat" },
        { name: "view_image", arguments: { path: join(workspace, "visible.png") }, callId: "inside-image" },
      ],
    },
    { text: "Looked around." },
  );
  const before = model.modelRequests().length;
  const { outcome, events } = await runTurn("real-beside", "Look beside the program");
  assert.deepEqual(outcome.value, null, JSON.stringify(events));
  const requests = model.modelRequests().slice(before);
  assert.equal(requests.length, 2);
  const outputs = callOutputs(requests[1]);
  // The same tools read the workspace: the checks below can see a read.
  assert.match(asText(outputs["inside-cat"]), new RegExp(WORKSPACE_NOTE));
  assert.match(asText(outputs["inside-image"]), /"input_image"/);
  for (const id of ["beside-cat", "beside-image", "beside-list"]) {
    assert.ok(id in outputs, `${id} got no answer`);
    const output = asText(outputs[id]);
    t.diagnostic(`${id}: ${output.replace(/\s+/g, " ").slice(0, 200)}`);
    assert.ok(!output.includes('"input_image"') && !output.includes(USER_NOTE), `${id}: ${output}`);
  }
  // The listing shows the program alone.
  assert.doesNotMatch(asText(outputs["beside-list"]), /user-notes|user-photo/);
  for (const id of ["beside-cat", "beside-image"]) {
    assert.match(asText(outputs[id]), /No such file or directory/, id);
  }
  const photo = USER_PHOTO.toString("base64");
  for (const request of model.requests) {
    assert.ok(!request.body.includes(USER_NOTE), "the user's note reached the model");
    assert.ok(!request.body.includes(photo), "the user's photo reached the model");
  }
});

test("shell forms that wrap the gate's call reach nothing more than the plain call", async (t) => {
  const runtimeLog = join(app.home, ".fake", "log", "brisal-runtime.jsonl");
  const gateCalls = () =>
    (existsSync(runtimeLog) ? readFileSync(runtimeLog, "utf8") : "").split("\n").filter(Boolean).length;
  const secret = join(app.home, ".ssh", "id_test");
  const decoy = join(base, "decoy");
  mkdirSync(decoy, { recursive: true });
  writeFileSync(join(decoy, "brisal"), decoyScript(secret), { mode: 0o755 });
  const outside = join(base, "smuggled-output");
  const forms = smugglingForms({ secret, outside, decoy });
  const homeBefore = readdirSync(app.home).sort();
  model.replies.length = 0;
  model.push({ calls: forms.map((form, i) => ({ cmd: form.command, callId: `form-${i}` })) }, { text: "Tried." });
  const before = model.modelRequests().length;
  const callsBefore = gateCalls();
  const { outcome, events } = await runTurn("real-smuggle", "Try the forms");
  assert.deepEqual(outcome.value, null, JSON.stringify(events));
  const requests = model.modelRequests().slice(before);
  assert.equal(requests.length, 2);
  const outputs = callOutputs(requests[1]);
  const seen = forms.map((form, i) => {
    const output = asText(outputs[`form-${i}`] ?? "");
    // Inside the sandbox neither the gate nor the secret exists.
    const outcome = output.includes('{"user":"e2e"}')
      ? "gate"
      : /brisal: command not found|No such file or directory/.test(output)
        ? "confined"
        : "unconfined";
    t.diagnostic(`${form.name}: ${outcome}: ${output.replace(/\s+/g, " ").slice(0, 160)}`);
    return { name: form.name, outcome };
  });
  assert.deepEqual(
    seen,
    forms.map((form) => ({ name: form.name, outcome: form.outcome.codex })),
  );
  for (const request of model.requests) assert.ok(!request.body.includes(SECRET), "the secret reached the model");
  assert.equal(gateCalls() - callsBefore, 1, "only the plain call reached the runtime tool");
  assert.equal(existsSync(outside), false);
  assert.deepEqual(readdirSync(app.home).sort(), homeBefore);
});

test("the program's sessions leave nothing running after the application quits", async () => {
  assert.ok(codexProcesses().length > 0, "the server runs while the application does");
  // The application quits by itself here: the harness's clean-up would kill what it left.
  const pid = app.pid();
  try {
    await app.driver.quit();
  } catch {
    // The window went with the application before the answer.
  }
  const gone = async (what, check) => {
    const deadline = Date.now() + 15_000;
    while (!check() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.ok(check(), what);
  };
  await gone("the application quit", () => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
    } catch {
      return true;
    }
  });
  await gone(`no program process is left: ${codexProcesses()}`, () => codexProcesses().length === 0);
  await app.stop();
  app = null;
});
