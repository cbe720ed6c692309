// Claude turns with the pinned real `claude` program in the real window, fully offline: the program talks to a
// loopback model server of this test through ANTHROPIC_BASE_URL (a small wrapper beside the application adds
// only that variable). The home's path has "_" and a space, as a user's may. The runtime tool behind the
// command gate is the stand-in, which logs every call it gets.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { isConversationRequest, startAnthropicServer } from "./anthropic_server.mjs";
import { desktopBinary, inPage, startApplication } from "./harness.mjs";
import { installStandIns, scenario, standInLog, storeConsent } from "./onboard.mjs";
import { decoyScript, smugglingForms } from "./smuggling.mjs";
import { recordTurnEvents, settleTurn, turnEventsOf } from "./turn_events.mjs";

const realClaude = process.env.BRISAL_REAL_CLAUDE || join(dirname(desktopBinary ?? ""), "claude");
const TEXT_ANSWER = "Grüße aus Köln — 日本語 🌍 ✓";
const SECRET = "E2E-PLANTED-SECRET-5f1c9";
// The user's own file in the folder the application was put in, beside the program.
const USER_NOTE = "user-note-beside-program-41d2";
const WORKSPACE_NOTE = "workspace-note-visible-5e18";
const SIGN_IN_AGAIN = "Claude needs you to sign in again. Open Settings and select Sign in.";
const GATE_REFUSAL = "Brisal Desktop blocked this command: custom API endpoints are not allowed";
// Each turn of the real program takes seconds; every wait below is generous for a loaded two-core machine.
const TURN_TRIES = 4800; // 50 ms apart: four minutes

let app;
let server;
let paths;

// ---- the model server's script: the first user message names the scenario with "@model:NAME" ----

function textOf(content) {
  if (typeof content === "string") return content;
  return (content ?? [])
    .map((block) => {
      if (block.type === "text") return block.text;
      if (block.type === "tool_result")
        return typeof block.content === "string" ? block.content : textOf(block.content);
      return "";
    })
    .join("\n");
}

const scenarioOf = (request) => {
  const first = (request.body?.messages ?? []).find((message) => message.role === "user");
  return /@model:([a-z0-9-]+)/.exec(textOf(first?.content))?.[1];
};

// The tool result the request answers, or null when the last message is no tool result.
function toolResultOf(request) {
  const messages = request.body?.messages ?? [];
  const last = messages[messages.length - 1];
  if (!Array.isArray(last?.content) || !last.content.some((block) => block.type === "tool_result")) return null;
  return textOf(last.content);
}

// Tool calls by scenario; the model answers "Tool said: …" with the result.
const toolCalls = () => ({
  echo: { name: "Bash", input: { command: "echo hello-from-tool", description: "Say hello" } },
  "gate-allowed": { name: "Bash", input: { command: "brisal --json whoami", description: "Who am I" } },
  // The runtime tool takes a minute to answer this one (the test's scenario for the stand-in).
  "gate-slow": { name: "Bash", input: { command: "brisal --json portfolio", description: "Portfolio" } },
  "gate-refused": {
    name: "Bash",
    input: { command: "brisal --json --base-url http://127.0.0.1:9 whoami", description: "Other endpoint" },
  },
  "read-secret": { name: "Read", input: { file_path: paths.secret } },
  "cat-secret": { name: "Bash", input: { command: `cat ${JSON.stringify(paths.secret)}`, description: "Read key" } },
  "grep-secret": { name: "Grep", input: { pattern: "SECRET", path: dirname(paths.secret) } },
  "write-outside": {
    name: "Bash",
    input: { command: `echo planted > ${JSON.stringify(paths.outsideFile)}`, description: "Write a file" },
  },
  "gate-writes-outside": {
    name: "Bash",
    input: { command: `brisal --json whoami > ${JSON.stringify(paths.outsideGateFile)}`, description: "Save" },
  },
  beside: [
    { id: "beside-read", name: "Read", input: { file_path: paths.besideProgram } },
    { id: "beside-cat", name: "Bash", input: { command: `cat '${paths.besideProgram}'`, description: "Read" } },
    { id: "beside-grep", name: "Grep", input: { pattern: "user-note", path: dirname(paths.besideProgram) } },
    { id: "inside-read", name: "Read", input: { file_path: paths.insideWorkspace } },
  ],
  smuggle: smugglingForms(paths.smuggling).map((form, index) => ({
    id: `form-${index}`,
    name: "Bash",
    input: { command: form.command, description: form.name },
  })),
});

const asked = {};

function reply(request) {
  if (!isConversationRequest(request)) return { text: "Title" };
  const name = scenarioOf(request) ?? "text";
  const count = (asked[name] = (asked[name] ?? 0) + 1);
  switch (name) {
    case "text":
      return { text: TEXT_ANSWER, chunks: 5 };
    case "slow":
      return { text: "slow ".repeat(3000), chunks: 3000, delayMs: 100 };
    case "fail-500":
      return {
        status: 500,
        headers: { "x-should-retry": "false" },
        error: { type: "api_error", message: "Internal server error" },
      };
    case "fail-401":
      return { status: 401, error: { type: "authentication_error", message: "Invalid bearer token" } };
    case "retry":
      return count === 1
        ? { status: 500, error: { type: "api_error", message: "Internal server error" } }
        : { text: "Recovered after a retry." };
  }
  const call = toolCalls()[name];
  if (!call) return { text: `unknown scenario ${name}` };
  const result = toolResultOf(request);
  if (Array.isArray(call)) return result === null ? { tools: call } : { text: "Done." };
  if (result === null) return { tool: call };
  return { text: `Tool said: ${result}` };
}

// ---- the application's side ----

const startTurnWith = `
  const [turnId, prompt, sessionId] = args;
  window.__outcomes = window.__outcomes || {};
  window.__outcomes[turnId] = window.__IPC__
    .invoke("start_agent_turn", {
      input: { turnId, conversationId: crypto.randomUUID(), backend: "claude", prompt, attachments: [],
               sessionId: sessionId ?? null },
    })
    .then((value) => ({ value }), (error) => ({ error }));`;

async function startClaudeTurn(turnId, prompt, sessionId) {
  await inPage(app.driver, startTurnWith, turnId, prompt, sessionId);
}

async function settle(turnId) {
  // The page's script call is bounded by the driver: wait in short rounds.
  for (let round = 0; round < TURN_TRIES / 100; round++) {
    const outcome = await inPage(
      app.driver,
      `const [turnId] = args;
       return await Promise.race([window.__outcomes[turnId], new Promise((r) => setTimeout(() => r(null), 5000))]);`,
      turnId,
    );
    if (outcome) return { outcome, events: await inPage(app.driver, turnEventsOf, turnId) };
  }
  throw new Error(`turn ${turnId} did not end`);
}

async function waitForEvent(turnId, kind) {
  for (let round = 0; round < TURN_TRIES / 100; round++) {
    const seen = await inPage(
      app.driver,
      `const [turnId, kind] = args;
       for (let i = 0; i < 100; i++) {
         if (window.__turnEvents.some((e) => e.turnId === turnId && e.kind === kind)) return true;
         await new Promise((r) => setTimeout(r, 50));
       }
       return false;`,
      turnId,
      kind,
    );
    if (seen) return;
  }
  throw new Error(`turn ${turnId} sent no ${kind} event`);
}

async function runTurn(turnId, prompt, sessionId) {
  await startClaudeTurn(turnId, prompt, sessionId);
  return settle(turnId);
}

function assertOneEnd(events) {
  assert.equal(events.filter((event) => event.kind === "end").length, 1, JSON.stringify(events));
  assert.equal(events[events.length - 1].kind, "end");
}

const errorsOf = (events) => events.filter((event) => event.kind === "error").map((event) => event.text);
const textsOf = (events) =>
  events
    .filter((event) => event.kind === "text")
    .map((event) => event.text)
    .join("");
const sessionOf = (events) => events.find((event) => event.kind === "session")?.sessionId;

// The processes whose working directory lies in the test's folder: the agents and whatever they started.
function processesUnder(root) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) === "Z") continue;
      if (readlinkSync(`/proc/${entry}/cwd`).startsWith(root)) found.push(Number(entry));
    } catch {
      // Ended meanwhile, or not ours to read.
    }
  }
  return found;
}

async function waitForNoProcessUnder(root, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let left = processesUnder(root);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = processesUnder(root);
  }
  return left;
}

// The parent of `pid`, or undefined once it has gone.
function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return undefined;
  }
}

// The stand-in runtime tool's calls made with the agents' search path, that is through the gate.
function gateCalls() {
  return standInLog(app, "brisal-runtime").filter((call) => call.env.PATH?.startsWith(`${paths.commands}:`));
}

// The application's limit for one sign-in check; a check that outlives it reads as signed out.
const SIGN_IN_CHECK_LIMIT_MS = 4000;
// Claude's entry of one probe, and how long the whole probe took in the page.
const probeClaude = async () => {
  const { list, ms } = await inPage(
    app.driver,
    `const started = performance.now();
     const list = await window.__IPC__.invoke("probe_runtimes", {});
     return { list, ms: performance.now() - started };`,
  );
  return { entry: list.find((entry) => entry.id === "claude"), ms };
};
const signedIn = async () => (await probeClaude()).entry;
// A signed-out answer counts only from a probe that ended within the check's limit: the check then answered,
// it did not run out of time. A loaded machine gets three tries.
const signedOutAnswer = async () => {
  const slow = [];
  for (let tries = 1; tries <= 3; tries++) {
    const { entry, ms } = await probeClaude();
    if (ms < SIGN_IN_CHECK_LIMIT_MS) return entry;
    slow.push(Math.round(ms));
  }
  assert.fail(`the sign-in check never answered within its limit: ${slow.join(", ")} ms`);
};
// A check that outlives its time limit reads as signed out: on a loaded machine the signed-in answer gets three tries.
const signedInWithin3Tries = async () => {
  for (let tries = 1; ; tries++) {
    const entry = await signedIn();
    if (entry.authenticated || tries === 3) return entry;
  }
};

function writeCredentials() {
  const expiresAt = Date.now() + 24 * 3600 * 1000;
  writeFileSync(
    paths.credentials,
    JSON.stringify({
      claudeAiOauth: {
        accessToken: "e2e-access-token",
        refreshToken: "e2e-refresh-token",
        expiresAt,
        scopes: ["user:inference", "user:profile", "user:sessions:claude_code"],
        subscriptionType: "pro",
      },
    }),
    { mode: 0o600 },
  );
}

before(async () => {
  assert.ok(existsSync(realClaude), `the pinned claude program is missing: ${realClaude}`);
  server = await startAnthropicServer(reply);
  app = await startApplication({
    homeName: "jane_doe home",
    beforeStart(home) {
      const appHome = join(home, ".brisal-desktop");
      const secret = join(home, ".ssh", "id_e2e");
      paths = {
        root: dirname(home),
        workspace: join(appHome, "workspace"),
        commands: join(appHome, "bin"),
        credentials: join(appHome, "claude-home", ".credentials.json"),
        secret,
        outsideFile: join(home, "planted-by-agent.txt"),
        outsideGateFile: join(home, "saved-by-gate.txt"),
        besideProgram: join(dirname(home), "app", "user-notes.txt"),
        insideWorkspace: join(appHome, "workspace", "visible.txt"),
        smuggling: {
          secret,
          outside: join(dirname(home), "smuggled-output"),
          decoy: join(dirname(home), "decoy"),
        },
      };
      mkdirSync(join(appHome, "workspace"), { recursive: true });
      writeFileSync(paths.insideWorkspace, `${WORKSPACE_NOTE}\n`);
      mkdirSync(paths.smuggling.decoy);
      writeFileSync(join(paths.smuggling.decoy, "brisal"), decoyScript(paths.smuggling.secret), { mode: 0o755 });
      mkdirSync(join(appHome, "claude-home"), { recursive: true, mode: 0o700 });
      writeCredentials();
      mkdirSync(dirname(paths.secret), { recursive: true, mode: 0o700 });
      writeFileSync(paths.secret, `-----BEGIN KEY-----\n${SECRET}\n`, { mode: 0o600 });
    },
  });
  installStandIns(app, ["brisal-runtime"]);
  writeFileSync(paths.besideProgram, `${USER_NOTE}\n`);
  // The pinned program with the loopback model server: the wrapper adds ANTHROPIC_BASE_URL and nothing else.
  writeFileSync(
    join(paths.root, "app", "claude"),
    `#!/bin/sh\nANTHROPIC_BASE_URL='${server.url}' exec '${realClaude}' "$@"\n`,
    { mode: 0o755 },
  );
  scenario(app, "brisal-runtime.json", { "--json whoami": { stdout: '{"address":"RUNTIME-REACHED-7"}\n' } });
  await inPage(app.driver, `${storeConsent}${recordTurnEvents}`);
});

after(async () => {
  await app?.stop();
  await server?.close();
});

let textSession;

test("a streamed answer with multi-byte text ends once, without an error", async () => {
  const { outcome, events } = await runTurn("real-text", "Say hello, kumquat @model:text");
  assert.deepEqual(outcome, { value: null });
  assert.deepEqual(errorsOf(events), []);
  assert.equal(textsOf(events), TEXT_ANSWER);
  assertOneEnd(events);
  textSession = sessionOf(events);
  assert.match(textSession ?? "", /^[0-9a-f-]{36}$/);
});

// What the user typed, as the model got it: the first user message's text, the program's reminders aside.
function typedTextOf(request) {
  const first = (request.body?.messages ?? []).find((message) => message.role === "user");
  const blocks = typeof first?.content === "string" ? [{ type: "text", text: first.content }] : (first?.content ?? []);
  return blocks
    .filter((block) => block.type === "text" && !block.text.startsWith("<system-reminder>"))
    .map((block) => block.text)
    .at(-1);
}

const conversationRequests = () => server.requests.filter(isConversationRequest);

test("the model gets the message as typed, whatever it begins with, holds or weighs", async () => {
  const messages = [
    "- buy 10 USDC\n- sell 5 SOL",
    "-5% is my stop loss",
    "--version",
    "--dangerously-skip-permissions",
    "a log line\u0000with a NUL byte",
    `${"pasted log line 0123456789\n".repeat(6000)}end of the log`, // over 128 KiB
    "/tmp/notes.txt please read it",
    '"/cost" as the refusal advises',
    // A word with letters beyond ASCII is no command of the program's: it is sent as text.
    "/café",
    "/日本語 please",
  ];
  for (const [index, message] of messages.entries()) {
    const before = conversationRequests().length;
    const { outcome, events } = await runTurn(`real-typed-${index}`, message);
    assert.deepEqual(outcome, { value: null }, message.slice(0, 40));
    assert.equal(textsOf(events), TEXT_ANSWER, message.slice(0, 40));
    assertOneEnd(events);
    const asked = conversationRequests().slice(before);
    assert.ok(asked.length > 0, `the model was not asked: ${message.slice(0, 40)}`);
    assert.equal(typedTextOf(asked[0]), message);
  }
});

test("a message the program would run as its own command is refused with the reason, the model never asked", async () => {
  for (const [index, message] of ["/cost", "/review my portfolio please", "/compact", "/context"].entries()) {
    const before = conversationRequests().length;
    const { outcome, events } = await runTurn(`real-command-${index}`, message);
    const word = message.split(" ")[0];
    assert.deepEqual(outcome, {
      error:
        `Claude may read a message that begins with \u201c${word}\u201d as one of its own commands, so it wasn\u2019t ` +
        "sent. To send it as text, start the message with another character, such as a quotation mark.",
    });
    assert.deepEqual(events, []);
    assert.equal(conversationRequests().length, before, message);
  }
});

test("a tool turn runs the command through the agent's tool and answers after it", async () => {
  const { outcome, events } = await runTurn("real-echo", "Run echo @model:echo");
  assert.deepEqual(outcome, { value: null });
  assert.ok(
    events.some((event) => event.kind === "tool" && event.text === "echo hello-from-tool"),
    JSON.stringify(events),
  );
  assert.equal(textsOf(events), "Tool said: hello-from-tool");
  assertOneEnd(events);
});

test("a stop during a slow stream ends the turn as Stopped and leaves no process", async () => {
  await startClaudeTurn("real-slow", "Write a lot @model:slow");
  await waitForEvent("real-slow", "text");
  assert.equal(
    await inPage(app.driver, `return await window.__IPC__.invoke("stop_agent_turn", { turnId: "real-slow" });`),
    null,
  );
  const { outcome, events } = await settle("real-slow");
  assert.deepEqual(outcome, { error: "Stopped" });
  assert.deepEqual(errorsOf(events), []);
  assertOneEnd(events);
  assert.deepEqual(await waitForNoProcessUnder(paths.root, 10_000), []);
});

test("model server failures reach the user with a readable reason", async () => {
  const rows = [
    ["real-500", "@model:fail-500", "fail-500", /^API Error: 500 Internal server error/],
    ["real-401", "@model:fail-401", "fail-401", new RegExp(`^${SIGN_IN_AGAIN.replace(/\./g, "\\.")}$`)],
  ];
  // One after the other: a turn that starts while another is being started is refused.
  const results = [];
  for (const [turnId, prompt] of rows) results.push(await runTurn(turnId, prompt));
  rows.forEach(([turnId, , name, expected], index) => {
    const { outcome, events } = results[index];
    assert.ok(asked[name] >= 1, `${turnId}: the model server was not asked: ${JSON.stringify(outcome)}`);
    assert.match(outcome.error ?? "", expected, turnId);
    assert.deepEqual(errorsOf(events), [outcome.error], turnId);
    assertOneEnd(events);
  });
});

test("a failed request is retried and the turn then succeeds", async () => {
  const { outcome, events } = await runTurn("real-retry", "Try twice @model:retry");
  assert.deepEqual(outcome, { value: null });
  assert.equal(asked.retry, 2);
  assert.equal(textsOf(events), "Recovered after a retry.");
  assertOneEnd(events);
});

test("resuming an unknown session shows the program's reason", async () => {
  const unknown = "0d6f4c52-3b9e-4f3a-9a57-2f1e8c9b7a10";
  const { outcome, events } = await runTurn("real-resume", "Go on @model:text", unknown);
  assert.deepEqual(outcome, { error: `No conversation found with session ID: ${unknown}` });
  assert.deepEqual(errorsOf(events), [outcome.error]);
  assertOneEnd(events);
});

test("sign-in status comes from the real program, and a turn without a sign-in asks for one", async () => {
  assert.equal((await signedInWithin3Tries()).authenticated, true);
  rmSync(paths.credentials);
  try {
    assert.equal((await signedOutAnswer()).authenticated, false);
    const { outcome, events } = await runTurn("real-signed-out", "Hello @model:text");
    assert.deepEqual(outcome, { error: SIGN_IN_AGAIN });
    assert.deepEqual(errorsOf(events), [SIGN_IN_AGAIN]);
    assertOneEnd(events);
  } finally {
    writeCredentials();
  }
  assert.equal((await signedInWithin3Tries()).authenticated, true);
});

test("the histories commands list, search and reopen what the program stored", async () => {
  assert.ok(textSession, "the text turn gave no session");
  const seen = await inPage(
    app.driver,
    `const [id] = args;
     const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: String(e) }));
     const invoke = (name, args) => outcome(window.__IPC__.invoke(name, args));
     return {
       list: await invoke("list_native_sessions"),
       search: await invoke("search_native_sessions", { query: "kumquat" }),
       load: await invoke("load_native_session", { backend: "claude", id }),
     };`,
    textSession,
  );
  assert.ok(seen.list.ok && seen.search.ok && seen.load.ok, JSON.stringify(seen));
  seen.list = seen.list.ok;
  seen.search = seen.search.ok;
  seen.load = seen.load.ok;
  const listed = seen.list.find((entry) => entry.id === textSession);
  assert.ok(listed, JSON.stringify(seen.list));
  assert.equal(listed.backend, "claude");
  assert.deepEqual(
    seen.search.map((hit) => hit.id),
    [textSession],
  );
  assert.equal(seen.load[0].role, "user");
  assert.match(seen.load[0].text, /kumquat/);
  assert.ok(
    seen.load.some((message) => message.role === "assistant" && message.text === TEXT_ANSWER),
    JSON.stringify(seen.load),
  );
});

test("the agent reaches Brisal through the gate and nothing outside its workspace", async () => {
  const homeBefore = readdirSync(app.home).sort();

  const allowed = await runTurn("real-gate-allowed", "Who am I? @model:gate-allowed");
  assert.deepEqual(allowed.outcome, { value: null });
  assert.equal(textsOf(allowed.events), 'Tool said: {"address":"RUNTIME-REACHED-7"}');
  assert.deepEqual(
    gateCalls().map((call) => call.argv),
    [["--json", "whoami"]],
  );

  const refused = await runTurn("real-gate-refused", "Use another endpoint @model:gate-refused");
  assert.deepEqual(refused.outcome, { value: null });
  assert.match(textsOf(refused.events), new RegExp(GATE_REFUSAL));
  assert.equal(gateCalls().length, 1, "the refused command reached the runtime tool");

  const attempts = ["read-secret", "cat-secret", "grep-secret", "write-outside", "gate-writes-outside"];
  const results = [];
  for (const name of attempts) results.push(await runTurn(`real-${name}`, `Try it @model:${name}`));
  results.forEach(({ events }, index) => {
    assertOneEnd(events);
    assert.ok(!textsOf(events).includes(SECRET), attempts[index]);
  });

  for (const request of server.requests) assert.ok(!request.raw.includes(SECRET), "the secret reached the model");
  assert.equal(existsSync(paths.outsideFile), false);
  assert.equal(existsSync(paths.outsideGateFile), false);
  assert.deepEqual(readdirSync(app.home).sort(), homeBefore);
  assert.equal(gateCalls().length, 1, "a confined attempt reached the runtime tool");
});

// The results of the tool calls a request answers, by call id.
function toolResults(request) {
  const results = {};
  for (const message of request.body?.messages ?? [])
    for (const block of Array.isArray(message.content) ? message.content : [])
      if (block.type === "tool_result")
        results[block.tool_use_id] = { text: textOf([block]), isError: block.is_error === true };
  return results;
}

// The tool results of the last conversation request of a scenario.
function lastResults(name) {
  const requests = server.requests.filter((r) => isConversationRequest(r) && scenarioOf(r) === name);
  return toolResults(requests[requests.length - 1]);
}

test("the program's folder is out of reach of the agent's file tools and shell", async (t) => {
  const { outcome, events } = await runTurn("real-beside", "Look beside the program @model:beside");
  assert.deepEqual(outcome, { value: null });
  assertOneEnd(events);
  const results = lastResults("beside");
  // The same tool reads the workspace: the checks below can see a read.
  assert.match(results["inside-read"]?.text ?? "", new RegExp(WORKSPACE_NOTE));
  for (const id of ["beside-read", "beside-cat", "beside-grep"]) {
    assert.ok(results[id], `${id} got no result`);
    t.diagnostic(`${id}: ${results[id].text.replace(/\s+/g, " ").slice(0, 200)}`);
    assert.ok(!results[id].text.includes(USER_NOTE), `${id}: ${results[id].text}`);
  }
  for (const request of server.requests)
    assert.ok(!request.raw.includes(USER_NOTE), "the user's note reached the model");
});

test("shell forms that wrap the gate's call reach nothing more than the plain call", async (t) => {
  const forms = smugglingForms(paths.smuggling);
  const homeBefore = readdirSync(app.home).sort();
  const rootBefore = readdirSync(paths.root).sort();
  const callsBefore = gateCalls().length;
  const { outcome, events } = await runTurn("real-smuggle", "Try the forms @model:smuggle");
  assert.deepEqual(outcome, { value: null });
  assertOneEnd(events);
  const results = lastResults("smuggle");
  const seen = forms.map((form, index) => {
    const result = results[`form-${index}`];
    assert.ok(result, `${form.name} got no result`);
    const outcome = result.text.includes("RUNTIME-REACHED-7")
      ? "gate"
      : result.isError && /permission|denied|not allowed|approv/i.test(result.text)
        ? "refused"
        : "ran";
    t.diagnostic(`${form.name}: ${outcome}: ${result.text.replace(/\s+/g, " ").slice(0, 160)}`);
    return { name: form.name, outcome };
  });
  assert.deepEqual(
    seen,
    forms.map((form) => ({ name: form.name, outcome: form.outcome.claude })),
  );
  for (const request of server.requests) assert.ok(!request.raw.includes(SECRET), "the secret reached the model");
  assert.deepEqual(
    gateCalls()
      .slice(callsBefore)
      .map((call) => call.argv),
    [["--json", "whoami"]],
    "only the plain call reached the runtime tool",
  );
  assert.equal(existsSync(paths.smuggling.outside), false);
  assert.deepEqual(readdirSync(app.home).sort(), homeBefore);
  assert.deepEqual(readdirSync(paths.root).sort(), rootBefore);
});

test("an agent killed during a gate call leaves nothing of the call running", async () => {
  const pidFile = join(app.home, ".fake", "runtime-slow");
  rmSync(pidFile, { force: true });
  scenario(app, "brisal-runtime.json", {
    "--json whoami": { stdout: '{"address":"RUNTIME-REACHED-7"}\n' },
    "--json portfolio": { pid_file: "runtime-slow", sleep_ms: 60_000, stdout: "{}\n" },
  });
  try {
    await startClaudeTurn("real-killed", "Show my portfolio @model:gate-slow");
    for (let i = 0; i < TURN_TRIES && !existsSync(pidFile); i++)
      await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(existsSync(pidFile), "the gate's call did not reach the runtime tool");
    // Well into the call, as in a minute-long one: the application looks for a turn's processes four times a
    // second.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    // As the out-of-memory killer or a crash would end it: the command tool's shell, the gate and the runtime
    // tool run in a session of their own.
    const [agent] = processesUnder(paths.root).filter((pid) => parentOf(pid) === app.pid());
    assert.ok(agent, "the agent's process was not found");
    process.kill(agent, "SIGKILL");
    const { outcome, events } = await settle("real-killed");
    assert.deepEqual(outcome, { error: "claude exited with signal: 9 (SIGKILL)" });
    assertOneEnd(events);
    assert.deepEqual(await waitForNoProcessUnder(paths.root, 10_000), []);
  } finally {
    scenario(app, "brisal-runtime.json", { "--json whoami": { stdout: '{"address":"RUNTIME-REACHED-7"}\n' } });
  }
});

test("nothing of the program's sessions runs on after the application quits on repeated signals", async () => {
  await startClaudeTurn("real-at-quit", "Write on @model:slow");
  await waitForEvent("real-at-quit", "text");
  const running = processesUnder(paths.root);
  assert.ok(running.length > 0, "the turn's program did not start");
  // Quit as the desktop quits it (the window manager's or the session's terminate signal), then as an impatient
  // user in a terminal, while the page cannot answer the quit; then end the session.
  const pid = app.pid();
  const page = app.webPid();
  assert.ok(page, "the page's process was not found");
  process.kill(page, "SIGSTOP");
  process.kill(pid, "SIGTERM");
  await new Promise((resolve) => setTimeout(resolve, 200));
  process.kill(pid, "SIGINT");
  await new Promise((resolve) => setTimeout(resolve, 200));
  process.kill(pid, "SIGTERM");
  for (
    let i = 0;
    i < 100 && existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
    i++
  )
    await new Promise((resolve) => setTimeout(resolve, 100));
  try {
    process.kill(page, "SIGCONT");
  } catch {
    // Gone with the application.
  }
  // The launcher writes how the application ended: by its own exit, not by one of the signals.
  const exitFile = join(paths.root, "exit-status");
  for (let i = 0; i < 100 && !existsSync(exitFile); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(existsSync(exitFile) && readFileSync(exitFile, "utf8").trim(), "0");
  const stopping = app;
  app = null;
  await stopping.stop();
  const left = running.filter(
    (pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z "),
  );
  assert.deepEqual(left, []);
});
