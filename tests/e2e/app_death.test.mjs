// The application ended outright (SIGKILL, as the out-of-memory killer does, or a crash) while it runs agents,
// sign-ins and the keep-awake child: within two seconds nothing it started runs on, in any session, and no
// further call reaches the model or the account. What the user opened through the system opener stays.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, test } from "node:test";
import { isConversationRequest, startAnthropicServer } from "./anthropic_server.mjs";
import { desktopBinary, inPage, loadScale, running, startApplication } from "./harness.mjs";
import { automationRecord, installStandIns, scenario, signedInWithAutomations, standInLog, storeConsent } from "./onboard.mjs";
import { recordTurnEvents, startTurn } from "./turn_events.mjs";

const fakesDir = process.env.BRISAL_FAKES_DIR;
const realClaude = process.env.BRISAL_REAL_CLAUDE || join(dirname(desktopBinary ?? ""), "claude");
// The limit the application's end gives everything it started, on a quiet machine (longer on a loaded one, where
// the application's own teardown and the guard wait for a core).
const END_LIMIT_MS = 2_000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { name: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")), state: fields[0], parent: Number(fields[1]) };
  } catch {
    return undefined;
  }
}

// Every running process below `root`, by parent, with its name.
function descendants(root) {
  const byParent = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = statOf(entry);
    if (!stat || stat.state === "Z") continue;
    if (!byParent.has(stat.parent)) byParent.set(stat.parent, []);
    byParent.get(stat.parent).push({ pid: Number(entry), name: stat.name });
  }
  const found = [];
  const pending = [root];
  while (pending.length > 0) {
    for (const child of byParent.get(pending.pop()) ?? []) {
      found.push(child);
      pending.push(child.pid);
    }
  }
  return found;
}

async function waitFor(condition, what, tries = 1200) {
  for (let i = 0; i < tries; i++) {
    const value = condition();
    if (value) return value;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

const pidIn = (path) => (existsSync(path) ? Number(readFileSync(path, "utf8").trim().split("\n")[0]) || 0 : 0);

/** Ends the application by `signal` and checks that within the limit nothing it started runs on but `spared`;
 * `held` are pids the set-up started, which must have been running below it. Returns how the application ended. */
async function killAndCheck(app, signal, held, spared = []) {
  const guard = app.guardPid();
  const pid = app.pid();
  assert.ok(guard && pid, "the application and its guard were not found");
  const started = descendants(guard).filter((process) => process.pid !== pid && !spared.includes(process.pid));
  for (const heldPid of held) {
    assert.ok(
      started.some((process) => process.pid === heldPid),
      `${heldPid} is not among what the application started: ${JSON.stringify(started)}`,
    );
  }
  const limit = END_LIMIT_MS * loadScale();
  process.kill(pid, signal);
  const killedAt = Date.now();
  let left = started.filter((process) => running(process.pid));
  while (left.length > 0 && Date.now() - killedAt < limit) {
    await sleep(20);
    left = left.filter((process) => running(process.pid));
  }
  const states = `the application ${JSON.stringify(statOf(pid))}, the guard ${JSON.stringify(statOf(guard))}`;
  assert.deepEqual(left, [], `still running ${Math.round(limit)} ms after the application's end (${states})`);
  for (const sparedPid of spared) assert.ok(running(sparedPid), `${sparedPid} did not stay`);
  return app.exit(10_000);
}

test("a Claude turn held in a slow gate call ends with the application, and nothing reaches the model or the account", async (t) => {
  assert.ok(existsSync(realClaude), `the pinned claude program is missing: ${realClaude}`);
  let portfolioAnswered = false;
  const server = await startAnthropicServer((request) => {
    if (!isConversationRequest(request)) return { text: "Title" };
    const messages = request.body?.messages ?? [];
    const last = messages[messages.length - 1];
    const answered = Array.isArray(last?.content) && last.content.some((block) => block.type === "tool_result");
    if (!answered) return { tool: { name: "Bash", input: { command: "brisal --json portfolio", description: "Portfolio" } } };
    portfolioAnswered = true;
    return { tool: { name: "Bash", input: { command: "brisal --json pay --to friend --amount 5", description: "Pay" } } };
  });
  t.after(() => server.close());
  let root;
  const app = await startApplication({
    beforeStart(home) {
      root = dirname(home);
      mkdirSync(join(home, ".brisal-desktop", "claude-home"), { recursive: true, mode: 0o700 });
      writeFileSync(
        join(home, ".brisal-desktop", "claude-home", ".credentials.json"),
        JSON.stringify({
          claudeAiOauth: {
            accessToken: "e2e-access-token",
            refreshToken: "e2e-refresh-token",
            expiresAt: Date.now() + 24 * 3600 * 1000,
            scopes: ["user:inference", "user:profile", "user:sessions:claude_code"],
            subscriptionType: "pro",
          },
        }),
        { mode: 0o600 },
      );
    },
  });
  t.after(() => app.stop());
  installStandIns(app, ["brisal-runtime"]);
  writeFileSync(join(root, "app", "claude"), `#!/bin/sh\nANTHROPIC_BASE_URL='${server.url}' exec '${realClaude}' "$@"\n`, {
    mode: 0o755,
  });
  const runtimePid = join(app.home, ".fake", "runtime-slow");
  scenario(app, "brisal-runtime.json", {
    "--json portfolio": { pid_file: "runtime-slow", sleep_ms: 15_000, stdout: "{}\n" },
    "--json pay --to friend --amount 5": { stdout: "{}\n" },
  });
  await inPage(app.driver, `${storeConsent}${recordTurnEvents}`);
  await inPage(app.driver, startTurn("claude"), "held", "Show my portfolio");
  const runtime = await waitFor(() => pidIn(runtimePid), "the gate's call to reach the runtime tool");
  await sleep(1_500);
  const requestsBefore = server.conversationRequests().length;
  const gate = statOf(runtime)?.parent;
  const names = descendants(app.guardPid()).map((process) => process.name);
  for (const name of ["claude", "bash", "brisal"]) assert.ok(names.some((n) => n.startsWith(name)), `no ${name} in ${names}`);

  assert.equal(await killAndCheck(app, "SIGKILL", [runtime, gate]), "killed by SIGKILL");
  // Past the slow call's end: the agent asks the model nothing more, and the account gets no further call.
  await sleep(15_000);
  assert.equal(server.conversationRequests().length, requestsBefore);
  assert.equal(portfolioAnswered, false);
  // The application's own probes (identity, version) may come before the kill; the agent's only call is the
  // portfolio.
  const calls = standInLog(app, "brisal-runtime").map((call) => call.argv.join(" "));
  assert.deepEqual(calls.filter((call) => !["--json whoami", "--version"].includes(call)), ["--json portfolio"]);
});

// The stand-in keep-awake tool, alone in a directory put first on the search path, and a browser for the system
// opener, which hands a web link to $BROWSER where no desktop is known: it leaves a process of its own, as a
// browser does, and writes its pid to $HOME/browser.pid.
const tools = mkdtempSync(join(tmpdir(), "brisal-e2e-tools-"));
after(() => rmSync(tools, { recursive: true, force: true }));
if (fakesDir) {
  writeFileSync(join(tools, "systemd-inhibit"), readFileSync(join(fakesDir, "systemd-inhibit")));
  chmodSync(join(tools, "systemd-inhibit"), 0o755);
}
const browser = join(tools, "browser");
writeFileSync(browser, `#!/bin/sh\nsleep 300 &\necho $! > "$HOME/browser.pid"\n`, { mode: 0o755 });

const automationId = "6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c";

// Signed in to Brisal with one enabled automation, due since long ago, bound to that account: the keep-awake
// child runs while an automation is enabled.
function enabledAutomation(home, prompt) {
  signedInWithAutomations(home, [automationRecord({ id: automationId, prompt })]);
}

const inhibitChild = (app) => pidIn(join(app.home, ".fake", "log", "systemd-inhibit.children"));

// What differs between the cases is the set-up: what runs when the application ends. `hold(app)` starts it and
// returns the pids it started.
const cases = [
  {
    name: "a ChatGPT turn held, its server's own process among what runs",
    signal: "SIGKILL",
    standIns: ["codex", "brisal-runtime"],
    async hold(app) {
      scenario(app, "codex-app-server.json", { grandchild: true });
      await inPage(app.driver, `${storeConsent}${recordTurnEvents}`);
      await inPage(app.driver, startTurn("codex"), "held", "@scenario:hang");
      await waitFor(() => existsSync(join(app.home, ".fake", "codex-grandchild.pid")), "the server's grandchild");
      await inPage(
        app.driver,
        `for (let i = 0; i < 400 && !window.__turnEvents.some((e) => e.turnId === "held" && e.kind === "text"); i++)
           await new Promise((r) => setTimeout(r, 25));`,
      );
      return [pidIn(join(app.home, ".fake", "codex-grandchild.pid"))];
    },
  },
  {
    name: "a sign-in's login tool waiting for the browser, the application crashing",
    signal: "SIGABRT",
    standIns: ["brisal-runtime", "claude"],
    async hold(app) {
      scenario(app, "brisal-runtime-login.json", { stdout: "Open https://app.brisal.com/device?code=X\n", hang: true, pid_file: "login.pid" });
      await inPage(app.driver, `window.__IPC__.invoke("signin_agent", { backend: "brisal" }).catch(() => {});`);
      return [await waitFor(() => pidIn(join(app.home, ".fake", "login.pid")), "the login tool")];
    },
  },
  {
    name: "the keep-awake child of an enabled automation",
    signal: "SIGKILL",
    standIns: ["brisal-runtime", "claude"],
    setUp: (home) => enabledAutomation(home, "Summarise @scenario:full"),
    async hold(app) {
      return [await waitFor(() => inhibitChild(app), "the keep-awake child")];
    },
  },
  {
    name: "a scheduled run held, its agent's processes in a session of their own",
    signal: "SIGKILL",
    standIns: ["brisal-runtime", "claude"],
    setUp: (home) => enabledAutomation(home, "Summarise @scenario:session-tree"),
    async hold(app) {
      await inPage(
        app.driver,
        `${storeConsent}${recordTurnEvents}
         window.__automationEvents = [];
         await window.__IPC__.listen("automation-event", (payload) => window.__automationEvents.push(payload));`,
      );
      // The scheduler announces the due run on its tick, every 30 seconds.
      const due = await inPage(
        app.driver,
        `for (let i = 0; i < 1400; i++) {
           if (window.__automationEvents.some((e) => e.id === args[0] && e.status === "due")) return true;
           await new Promise((r) => setTimeout(r, 25));
         }
         return false;`,
        automationId,
      );
      assert.equal(due, true, "the automation was not announced due");
      await inPage(
        app.driver,
        `window.__IPC__.invoke("start_agent_turn", {
           input: { turnId: "run", conversationId: args[0], automationId: args[0], backend: "claude", prompt: "x", attachments: [] },
         }).catch(() => {});`,
        automationId,
      );
      // The session's leader writes its pid once its child's is written.
      const tree = ["session", "session-child"].map((name) => join(app.home, ".fake", `${name}.pid`));
      await waitFor(() => tree.every(pidIn), "the run's process tree");
      return tree.map(pidIn);
    },
  },
];

for (const row of cases) {
  test(`nothing runs on after the application's end: ${row.name}`, async (t) => {
    const app = await startApplication({
      env: { PATH: `${tools}:${process.env.PATH}` },
      beforeStart: (home) => row.setUp?.(home),
    });
    t.after(() => app.stop());
    installStandIns(app, row.standIns);
    const held = await row.hold(app);
    const ended = await killAndCheck(app, row.signal, held);
    assert.equal(ended, `killed by ${row.signal}`);
  });
}

test("what the user opened through the system opener stays after the application's end", async (t) => {
  const app = await startApplication({ env: { BROWSER: browser } });
  t.after(() => app.stop());
  await inPage(app.driver, `await window.__IPC__.invoke("open_external_url", { url: "https://example.com/page" });`);
  const opened = await waitFor(() => pidIn(join(app.home, "browser.pid")), "the opened program");
  try {
    assert.equal(await killAndCheck(app, "SIGKILL", [], [opened]), "killed by SIGKILL");
  } finally {
    if (running(opened)) process.kill(opened, "SIGKILL");
  }
});
