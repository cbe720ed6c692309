// What the user did in the second before the page's process died or the application quit is there when they
// come back: a new conversation with its question, its answer and the message queued behind it; a removal, a
// rename, a draft. Each change is made right after a save was written, so that the savers' pace holds it back,
// and each is checked on the page that comes back and in the stored file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { inPage, loadScale, running, screenshot, startApplication, waitForEnd, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, scenario, setDraft, standInLog, typeAndSend } from "./onboard.mjs";
import { pageSessions } from "./page_sessions.mjs";

let app;
let driver; // the session on the page shown now
const { killWebProcess, pageBack, detach } = pageSessions(() => app);

after(async () => {
  await detach();
  await app?.stop();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const AGENTS = {
  Claude: { standIn: "claude", answer: "Hello from the stand-in agent." },
  ChatGPT: { standIn: "codex", answer: "Hi" },
};
// The answer of "@scenario:drip-1": a second long, over before the page comes back.
const DRIP_1 = "....late";

const standIns = (label) => [AGENTS[label].standIn, "brisal-runtime"];

async function shell() {
  await waitInPage(driver, 400, `return document.querySelector("[data-testid=app-shell]")`, "the application shell");
}

async function startFresh(label) {
  await detach();
  await app?.stop();
  app = await startApplication();
  driver = app.driver;
  installStandIns(app, standIns(label));
  await onboard(app, { providers: [label] });
}

// Starts the application again on the home of the one that ended.
async function startAgain(label) {
  const kept = mkdtempSync(join(tmpdir(), "brisal-e2e-home-"));
  // The web engine's caches stay behind, and sockets cannot be copied.
  const copied = (path) => !path.endsWith("/.cache") && !lstatSync(path).isSocket();
  cpSync(app.home, kept, { recursive: true, filter: copied });
  await app.stop();
  app = await startApplication({
    beforeStart(home) {
      cpSync(kept, home, { recursive: true });
      installStandIns({ home }, standIns(label));
    },
  });
  rmSync(kept, { recursive: true, force: true });
  driver = app.driver;
  await shell();
}

function storedFile(name) {
  const path = join(app.home, ".brisal-desktop", "state", `${name}.json`);
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : null;
}
const storedConversations = () => storedFile("conversations") ?? [];
const said = (messages) => messages.map(({ role, text }) => ({ role, text: text.trim() }));

// The messages of the conversation shown.
const shownMessages = `return [...document.querySelectorAll("[data-testid=message-user], [data-testid=message-assistant]")]
  .map((m) => ({
    role: m.dataset.testid.slice("message-".length),
    text: (m.dataset.testid === "message-user"
      ? m.textContent
      : (m.querySelector("[data-testid=markdown], .message-error-body")?.textContent ?? "")
    ).trim(),
    status: m.dataset.status,
  }));`;
const sidebarTitles = `return [...document.querySelectorAll("[data-testid=sidebar-entry] .sidebar-entry-title")].map((t) => t.textContent);`;

// Polls `check` until it holds, a few seconds at most; then it must hold.
async function eventually(check, what) {
  for (let i = 0; i < 80; i++) {
    try {
      await check();
      return;
    } catch {
      await sleep(250);
    }
  }
  await check().catch((error) => {
    error.message = `${what}: ${error.message}`;
    throw error;
  });
}

// Sends `prompt` in the conversation shown and waits until the file holds its answer complete, so that a save
// has just been written.
async function answeredAndStored(prompt) {
  await inPage(driver, typeAndSend, prompt);
  const answered = () => {
    const conversation = storedConversations().find((item) => item.messages.some((m) => m.text === prompt));
    const last = conversation?.messages.at(-1);
    return last?.role === "assistant" && last.status === "complete" && last.text;
  };
  for (let i = 0; i < 400 && !answered(); i++) await sleep(50);
  assert.ok(answered(), `no stored answer to ${prompt}`);
}

// Page source: runs `args[0]` ("Rename" or "Remove") from the sidebar menu of the conversation titled `args[1]`,
// with `args[2]` as the new title; resolves once the dialog has closed.
const fromSidebarMenu = `
  const until = async (find) => {
    for (let i = 0; i < 200; i++) {
      const found = find();
      if (found) return found;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error("not found: " + find);
  };
  const [action, title, text] = args;
  const row = [...document.querySelectorAll("[data-testid=sidebar-entry]")]
    .find((entry) => entry.querySelector(".sidebar-entry-title")?.textContent === title);
  row.querySelector(".sidebar-entry-actions").click();
  (await until(() => [...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent.trim() === action))).click();
  const dialog = await until(() => document.querySelector(action === "Rename" ? "[data-testid=rename-dialog]" : "[data-testid=remove-dialog]"));
  if (action === "Rename") {
    const field = dialog.querySelector("input");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
  }
  (await until(() => [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === (action === "Rename" ? "Save" : "Remove") && !b.disabled))).click();
  await until(() => !document.querySelector("[data-testid=rename-dialog], [data-testid=remove-dialog]"));
  return true;`;

// The page's process killed, and the session on the page that comes back.
async function killAndComeBack() {
  driver = await pageBack(await killWebProcess());
  assert.ok(driver, "the page did not come back");
  await shell();
}

// Sends `prompt` while a turn runs: it is queued.
const queueWhileRunning = `${setDraft}
  await new Promise((r) => setTimeout(r, 50));
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  return true;`;

let current;
for (const label of ["Claude", "ChatGPT"]) {
  for (const queued of [false, true]) {
    test(`a new ${label} conversation${queued ? " with a queued message" : ""}, its turn and the page killed: all of it comes back once`, async () => {
      if (current !== label) await startFresh(label);
      current = label;
      await answeredAndStored(`Warm up ${queued ? 2 : 1}`);
      const question = queued ? "First @scenario:drip-1" : `Quick question ${label}`;
      await driver.findElement({ css: "button.sidebar-new" }).click();
      await waitInPage(driver, 200, `return document.querySelector("[data-testid=welcome]")`, "the new conversation");
      const expected = [
        { role: "user", text: question },
        { role: "assistant", text: queued ? DRIP_1 : AGENTS[label].answer },
      ];
      if (queued) {
        // Queued as soon as the question's turn runs.
        await inPage(
          driver,
          `await (async (...args) => { ${typeAndSend} })(args[0]);
           for (let i = 0; i < 200 && !document.querySelector("button.composer-stop"); i++) await new Promise((r) => setTimeout(r, 10));
           await (async (...args) => { ${queueWhileRunning} })(args[1]);
           for (let i = 0; i < 200 && !document.querySelector("[data-testid=queue]"); i++) await new Promise((r) => setTimeout(r, 10));
           return true;`,
          question,
          "Second",
        );
        await waitInPage(driver, 200, `return document.querySelector("[data-testid=queue]")`, "the queued message");
        expected.push({ role: "user", text: "Second" }, { role: "assistant", text: AGENTS[label].answer });
      } else {
        await inPage(driver, typeAndSend, question);
      }
      await sleep(300);
      await killAndComeBack();
      const done = (list) => list.length === expected.length && list.every((m) => !m.status || m.status === "complete");
      await eventually(async () => {
        const shown = await inPage(driver, shownMessages);
        assert.ok(done(shown), JSON.stringify(shown));
        assert.deepEqual(said(shown), expected);
        const stored = storedConversations()[0]?.messages ?? [];
        assert.ok(done(stored), JSON.stringify(stored));
        assert.deepEqual(said(stored), expected);
      }, "the conversation on the page and in the file");
      assert.equal((await inPage(driver, sidebarTitles))[0], question.slice(0, 48));
      await screenshot(driver, `last-changes-${label}-${queued ? "queued" : "quick"}`);
    });
  }
}

test("a conversation removed right after its answer, the page killed: it stays removed", async () => {
  // The ChatGPT application of the tests above, or one of its own when they did not run.
  if (current !== "ChatGPT") await startFresh("ChatGPT");
  current = "ChatGPT";
  await answeredAndStored("Remove me soon");
  const removed = storedConversations().find((item) => item.messages.some((m) => m.text === "Remove me soon"));
  await inPage(driver, fromSidebarMenu, "Remove", removed.title);
  await sleep(100);
  await killAndComeBack();
  await sleep(1500); // the savers of the page that came back have written
  assert.ok(!(await inPage(driver, sidebarTitles)).includes(removed.title), "listed on the page");
  assert.ok(!storedConversations().some((item) => item.id === removed.id), "in the file");
});

// The name of process `pid` (cut to 15 characters); "" once it is gone.
function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// The processes `parent` started.
function children(parent) {
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .filter((entry) => {
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === parent;
      } catch {
        return false; // it ended meanwhile
      }
    })
    .map(Number);
}

// Resolves once `holds()`, failing after half a minute (more on a busy machine, see `loadScale`).
async function until(holds, what) {
  const deadline = Date.now() + 30_000 * loadScale();
  while (!holds()) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The stand-in's answer to "@scenario:replay-paced": its session, the text, its end.
const replayed = [
  { type: "system", subtype: "init", session_id: "sess-last", cwd: "/ignored" },
  { type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: AGENTS.Claude.answer } } },
  { type: "result", subtype: "success", is_error: false, result: "done" },
].map((line) => JSON.stringify(line));

// What the last quit handed to the next start, read before that start takes it.
let leftAtQuit;

// Ends the application as `how` says, `delay` ms after `change` ran; resolves once it and its web engine's
// processes, which write into the home until they go, have ended.
async function quitAfter(change, how, delay) {
  const pid = app.pid();
  const engine = new Set(children(pid));
  const [window] = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" })
    .trim()
    .split("\n");
  execFileSync("xdotool", ["windowfocus", "--sync", window]);
  await change();
  await sleep(delay);
  // Those of a page loaded again meanwhile too.
  for (const child of children(pid)) engine.add(child);
  if (how === "Ctrl+Q") execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
  else process.kill(pid, "SIGTERM");
  await waitForEnd([pid, ...engine], 20_000);
  assert.equal(running(pid), false, "the application did not end");
  await detach();
  leftAtQuit = storedFile("left-at-quit");
}

const titleOf = (prompt) => storedConversations().find((item) => item.messages.some((m) => m.text === prompt))?.title;

for (const step of [
  { name: "a conversation removed, then Ctrl+Q at 0.1 s", how: "Ctrl+Q", delay: 100, change: "remove" },
  { name: "a conversation removed, then Ctrl+Q at 0.3 s", how: "Ctrl+Q", delay: 300, change: "remove" },
  { name: "a conversation renamed, then SIGTERM at 0.1 s", how: "SIGTERM", delay: 100, change: "rename" },
  { name: "a draft changed, then Ctrl+Q at 0.1 s", how: "Ctrl+Q", delay: 100, change: "draft" },
]) {
  test(`${step.name}: the change is there after the next start`, async () => {
    if (current !== "quit") {
      await startFresh("Claude");
      await answeredAndStored("Keep this one");
      current = "quit";
    } else if (!running(app.pid())) {
      await startAgain("Claude"); // the step before failed after its quit
    }
    // Each change in a conversation of its own.
    await driver.findElement({ css: "button.sidebar-new" }).click();
    await waitInPage(driver, 200, `return document.querySelector("[data-testid=welcome]")`, "the new conversation");
    const prompt = `Changed ${step.change} ${step.delay} ${step.how}`;
    await answeredAndStored(prompt);
    const title = titleOf(prompt);
    const draft = "Buy 10 USDC on Base \u2014 then report";
    const changes = {
      remove: () => inPage(driver, fromSidebarMenu, "Remove", title),
      rename: () => inPage(driver, fromSidebarMenu, "Rename", title, "Renamed by hand"),
      // Typed in two goes, the second within the second after the first was saved.
      draft: async () => {
        await inPage(driver, `${setDraft} return true;`, draft.slice(0, 10));
        await sleep(300);
        await inPage(driver, `${setDraft} return true;`, draft);
      },
    };
    await quitAfter(changes[step.change], step.how, step.delay);

    const stored = storedConversations();
    const conversation = stored.find((item) => item.messages.some((m) => m.text === prompt));
    if (step.change === "remove") assert.equal(conversation, undefined, "the file holds the removed conversation");
    else assert.ok(conversation, "the file lost the conversation");
    if (step.change === "rename") assert.equal(conversation.title, "Renamed by hand", "the file");
    if (step.change === "draft") assert.equal(storedFile("chat-drafts")?.[conversation.id], draft, "the file");

    await startAgain("Claude");
    const titles = await inPage(driver, sidebarTitles);
    assert.ok(titles.includes(titleOf("Keep this one")), `the page lost another conversation: ${titles}`);
    if (step.change === "remove") assert.ok(!titles.includes(title), `the page lists the removed one: ${titles}`);
    if (step.change === "rename") assert.ok(titles.includes("Renamed by hand"), `the page: ${titles}`);
    if (step.change === "draft") {
      // The conversation the draft belongs to is the one shown.
      const shown = await inPage(driver, `return document.querySelector("[data-testid=composer-field]").value`);
      assert.equal(shown, draft, "the page");
    }
    // A rename keeps, and a removal takes away, the conversation in the file the next start wrote.
    await sleep(1500);
    assert.equal(storedConversations().some((item) => item.messages.some((m) => m.text === prompt)), step.change !== "remove");
  });
}

// The conversation shown: its question's user message must be among the first.
const composerText = `return document.querySelector("[data-testid=composer-field]").value`;

for (const how of ["Ctrl+Q", "SIGTERM"]) {
  test(`a message queued behind a running turn, then ${how} at 0.5 s: after the next start it is back in its draft, once`, async () => {
    if (current !== "quit" || !running(app.pid())) {
      await startFresh("Claude");
      current = "quit";
    }
    await driver.findElement({ css: "button.sidebar-new" }).click();
    await waitInPage(driver, 200, `return document.querySelector("[data-testid=welcome]")`, "the new conversation");
    const question = `Long question ${how} @scenario:drip-20`;
    const follow = `Follow up after ${how}`;
    await quitAfter(async () => {
      await inPage(
        driver,
        `await (async (...args) => { ${typeAndSend} })(args[0]);
         for (let i = 0; i < 400 && !document.querySelector("button.composer-stop"); i++) await new Promise((r) => setTimeout(r, 10));
         await (async (...args) => { ${queueWhileRunning} })(args[1]);
         for (let i = 0; i < 200 && !document.querySelector("[data-testid=queue]"); i++) await new Promise((r) => setTimeout(r, 10));
         return true;`,
        question,
        follow,
      );
      await waitInPage(driver, 200, `return document.querySelector("[data-testid=queue]")`, "the queued message");
    }, how, 500);

    await startAgain("Claude");
    // The conversation of the question is the one shown: its follow-up waits in the composer, sent by nobody.
    await eventually(async () => assert.equal(await inPage(driver, composerText), follow), "the draft on the page");
    await sleep(1500);
    assert.equal(await inPage(driver, `return document.querySelector("[data-testid=queue]")`), null, "queued again");
    const conversation = storedConversations().find((item) => item.messages.some((m) => m.text === question));
    assert.ok(conversation, "the file lost the conversation");
    assert.deepEqual(said(conversation.messages).map((m) => m.text).filter((text) => text === follow), [], "sent");
    assert.equal(storedFile("chat-drafts")?.[conversation.id], follow, "the stored draft");
    assert.deepEqual((await inPage(driver, shownMessages)).filter((m) => m.text === follow), [], "sent on the page");

    // Stored in the draft, it is not handed over again by the next quit.
    await inPage(driver, `${setDraft} return true;`, "");
    await quitAfter(async () => {}, "Ctrl+Q", 1500);
    await startAgain("Claude");
    await sleep(500);
    assert.equal(await inPage(driver, composerText), "", "the draft came back a second time");
  });
}

for (const [how, delay] of [
  ["Ctrl+Q", 300],
  ["SIGTERM", 100],
]) {
  test(`an answer that ended while the page's process was dead, then ${how} at ${delay / 1000} s: it is stored and shown after the next start`, async () => {
    if (current !== "quit" || !running(app.pid())) {
      await startFresh("Claude");
      current = "quit";
    }
    await driver.findElement({ css: "button.sidebar-new" }).click();
    await waitInPage(driver, 200, `return document.querySelector("[data-testid=welcome]")`, "the new conversation");
    const question = `Quick question before the page died, ${how} @scenario:replay-paced`;
    // The stand-in holds its answer until the page is dead.
    const release = `release-${how}`;
    scenario(app, "replay.jsonl", [...replayed.slice(0, 1), `wait-for ${release}`, ...replayed.slice(1)].join("\n") + "\n");
    scenario(app, "replay-pace-ms", "0");
    await quitAfter(async () => {
      await inPage(driver, typeAndSend, question);
      // The question stored, and its turn started in the application.
      await until(() => titleOf(question) && standInLog(app, "claude").some((call) => JSON.stringify(call).includes(question)), "the turn's start");
      await killWebProcess();
      scenario(app, release, "");
      // The quit comes after the turn ended in the application: the stand-in answered and was reaped, which
      // the application does last before it settles the turn.
      const pid = app.pid();
      await until(() => !children(pid).some((child) => processName(child) === "claude"), "the turn's end");
    }, how, delay);
    const before = storedConversations().find((item) => item.messages.some((m) => m.text === question));
    assert.ok(before, "the question was not stored");
    assert.equal(before.messages.at(-1).status, "streaming", "the answer was stored before the page died");
    const handedOver = leftAtQuit?.turns?.find((turn) => turn.input?.prompt === question);
    assert.ok(handedOver && !handedOver.error, `the quit did not hand over the ended turn: ${JSON.stringify(leftAtQuit)}`);

    await startAgain("Claude");
    const expected = [
      { role: "user", text: question },
      { role: "assistant", text: AGENTS.Claude.answer },
    ];
    await eventually(async () => {
      const shown = await inPage(driver, shownMessages);
      assert.deepEqual(said(shown), expected);
      assert.ok(shown.every((m) => !m.status || m.status === "complete"), JSON.stringify(shown));
      const stored = storedConversations().find((item) => item.messages.some((m) => m.text === question));
      assert.deepEqual(said(stored.messages), expected);
      assert.ok(stored.messages.every((m) => m.status === "complete"), JSON.stringify(stored.messages));
    }, "the answer on the page and in the file");
  });
}

test("a scheduled run whose application ends before the run is recorded shows once in its conversation", async () => {
  if (current !== "quit" || !running(app.pid())) {
    await startFresh("Claude");
    current = "quit";
  }
  // A one-time schedule of the signed-in account, due since long ago: the next start runs it.
  const id = "9c4e5f0b-1d7a-4f6b-8e4d-5a6b7c8d9e0f";
  writeFileSync(
    join(app.home, ".brisal-desktop", "automations.json"),
    JSON.stringify([
      {
        id, conversationId: null, brisalClientId: "fake-client", name: "Once now", prompt: "Check @scenario:drip-8",
        cron: "@once:2026-01-05T14:00:00.000Z", backend: "claude", model: null, effort: null, enabled: true,
        notify: false, createdAt: "2026-01-01T00:00:00Z",
      },
    ]),
    { mode: 0o600 },
  );
  await quitAfter(async () => {}, "Ctrl+Q", 0);
  await startAgain("Claude");
  const runMessages = () => storedConversations().find((item) => item.id === id)?.messages ?? [];
  // The run streams, its question and answer stored: the application ends before it records the run.
  await eventually(async () => assert.equal(runMessages().at(-1)?.status, "streaming"), "the run streaming");
  const pid = app.pid();
  process.kill(pid, "SIGKILL");
  await waitForEnd([pid], 10_000);
  await detach();

  await startAgain("Claude");
  await sleep(1500); // the run records are merged and saved
  const runs = await inPage(driver, `return (await window.__IPC__.invoke("list_automations", {}))[0].recentRuns;`);
  assert.equal(runs.length, 1);
  assert.equal(runs[0].output, "Interrupted when Brisal Desktop closed.");
  const assistants = runMessages().filter((m) => m.role === "assistant");
  assert.equal(assistants.length, 1, JSON.stringify(runMessages()));
  assert.equal(assistants[0].status, "error");
  assert.equal(assistants[0].scheduleRunId, runs[0].turnId);
  await inPage(
    driver,
    `[...document.querySelectorAll("[data-testid=sidebar-entry]")].find((e) => e.textContent.includes("Once now")).querySelector(".sidebar-entry-main").click();
     return true;`,
  );
  await eventually(async () => {
    const shown = await inPage(driver, shownMessages);
    assert.equal(shown.filter((m) => m.role === "assistant").length, 1, JSON.stringify(shown));
  }, "the run's messages on the page");
});
