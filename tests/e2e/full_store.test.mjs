// A conversations store near its size limit, end to end: the page warns past 90 %; an answer that takes the store
// over its limit is not saved, and the page says so until a save succeeds; a page loaded again shows the answer the
// application still holds and the notice again, the stored ones kept whole; removing old conversations through the
// sidebar makes room, and the answer is saved. The notices pass axe-core at both window sizes, light and dark
// (the dark one from a second application under GTK_THEME=Adwaita:dark); screenshots go to BRISAL_SCREENSHOT_DIR.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, test } from "node:test";
import { DEFAULT_SIZE, atWindowSizes, inPage, screenshot, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, typeAndSend } from "./onboard.mjs";

const LIMIT = 25_165_824;
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const apps = [];

const FULL_TITLE = "Conversation storage is full.";
const REMOVE_HOW = "In the sidebar, open a conversation’s menu (…) and choose Remove.";

// Twelve stored conversations of about 2 MB each after a small one, which opens first: the store `headroom` bytes
// short of its limit.
const BIG = 12;
function storeConversations(home, headroom) {
  const conversation = (id, title, text) => ({
    id,
    title,
    backend: "claude",
    updatedAt: 1_765_000_000_000,
    messages: [
      { id: `${id}-q`, role: "user", text: `${title}?`, status: "complete" },
      { id: `${id}-a`, role: "assistant", text, status: "complete" },
    ],
  });
  const list = [conversation("small", "Latest question", "A short answer.")];
  for (let i = 0; i < BIG; i++) list.push(conversation(`big-${i}`, `Old research ${i}`, ""));
  const size = () => Buffer.byteLength(JSON.stringify(list));
  const each = Math.floor((LIMIT - headroom - size()) / BIG);
  for (let i = 0; i < BIG; i++) list[i + 1].messages[1].text = `Notes ${i}. `.padEnd(each, "lorem ipsum ");
  const state = join(home, ".brisal-desktop", "state");
  mkdirSync(state, { recursive: true, mode: 0o700 });
  writeFileSync(join(state, "conversations.json"), JSON.stringify(list), { mode: 0o600 });
  return list;
}

// Clicks the first element of `selector` whose text is `name`, once there is one.
const clickNamed = (app, selector, name, what) =>
  waitInPage(
    app.driver,
    200,
    `const button = [...document.querySelectorAll(args[0])].find((b) => b.textContent.trim() === args[1]);
     button?.click();
     return Boolean(button);`,
    what,
    selector,
    name,
  );

// Presses the actions button of the sidebar row titled `title`, which opens or closes its menu.
const toggleMenu = (app, title) =>
  inPage(
    app.driver,
    `[...document.querySelectorAll("[data-testid=sidebar-entry]")]
       .find((row) => row.querySelector(".sidebar-entry-title")?.textContent === args[0])
       .querySelector(".sidebar-entry-actions").click();`,
    title,
  );

const storedFile = (app) => join(app.home, ".brisal-desktop", "state", "conversations.json");
const stored = (app) => JSON.parse(readFileSync(storedFile(app), "utf8"));

/** An answer of about `bytes` characters in `count` deltas; its last paragraph is "The end." */
function replayLines(bytes, count) {
  const text = `${"A long report paragraph with figures 1,245.50 and more.\n\n".repeat(Math.ceil(bytes / 58))}The end.`;
  const size = Math.ceil(text.length / count);
  const lines = [{ type: "system", subtype: "init", session_id: "sess-full", cwd: "/ignored" }];
  for (let i = 0; i < count; i++) {
    const delta = { type: "text_delta", text: text.slice(i * size, (i + 1) * size) };
    lines.push({ type: "stream_event", event: { type: "content_block_delta", delta } });
  }
  lines.push({ type: "result", subtype: "success", is_error: false, result: "done" });
  return { text, jsonl: lines.map((line) => JSON.stringify(line)).join("\n") + "\n" };
}

async function start(theme, headroom) {
  let seeded;
  const app = await startApplication({
    beforeStart: (home) => (seeded = storeConversations(home, headroom)),
    env: { GTK_THEME: theme === "dark" ? "Adwaita:dark" : "Adwaita" },
  });
  apps.push(app);
  installStandIns(app);
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await onboard(app);
  return { app, seeded };
}

after(async () => {
  for (const app of apps) await app.stop();
});

const notice = `const notice = document.querySelector("[data-testid=save-notice]");
  return notice && { role: notice.getAttribute("role"), text: notice.textContent };`;

async function violations(app) {
  if (!(await inPage(app.driver, `return !!window.axe`)))
    assert.equal(await app.driver.executeScript(`${axeSource}\nreturn typeof window.axe.run;`), "function");
  return inPage(
    app.driver,
    `const result = await window.axe.run(document, {
       runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
       resultTypes: ["violations"],
     });
     return result.violations.flatMap((v) => v.nodes.map((n) => v.id + ": " + n.target.join(" ")));`,
  );
}

/** Screenshots of the window at both sizes, each checked by axe-core. */
async function shoot(app, name) {
  await atWindowSizes(app.driver, name, async () => {
    await inPage(app.driver, `await new Promise((r) => setTimeout(r, 400));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    assert.deepEqual(await violations(app), [], name);
  });
}

/** Sends a prompt whose answer (`replay`, `deltas` of it) takes the store over its limit; resolves once it ended. */
async function sendAnswer(app, deltas, pace) {
  const answer = replayLines(300_000, deltas);
  writeFileSync(join(app.home, ".fake", "replay.jsonl"), answer.jsonl);
  writeFileSync(join(app.home, ".fake", "replay-pace-ms"), String(pace));
  await inPage(app.driver, `document.querySelector(".sidebar-new").click();`);
  await waitInPage(app.driver, 400, `return document.querySelector("[data-testid=welcome]")`, "a new conversation");
  // A quiet second: the prompt's save starts at once, before the answer takes the store over.
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 1200));`);
  await inPage(app.driver, typeAndSend, "Write the long report @scenario:replay-paced");
  await waitInPage(
    app.driver,
    600,
    `return [...document.querySelectorAll("[data-testid=markdown]")].at(-1)?.textContent.includes("The end.")
       && !document.querySelector("button[aria-label='Stop current task']")`,
    "the answer's end",
  );
  return answer;
}

test("an answer that fills the store is not kept, the page says so, and removing old conversations makes room", async () => {
  const { app, seeded } = await start("light", 100_000);
  // Past 90 %: the warning, once the loaded document is written back.
  const warning = await waitInPage(app.driver, 400, `${notice}`, "the warning");
  assert.equal(warning.role, "status");
  assert.match(warning.text, /^Conversation storage is 99% full\. When it is full, new messages won’t be saved\./);
  assert.ok(warning.text.includes(REMOVE_HOW));
  await shoot(app, "save-notice-warning-light");

  const answer = await sendAnswer(app, 30, 50);
  // Saves go on once a second; the one after the end fails as every one before it since the store went over.
  await inPage(app.driver, `await new Promise((r) => setTimeout(r, 2500));`);
  const full = await inPage(app.driver, notice);
  assert.equal(full?.role, "alert", "the notice of a full store");
  assert.ok(full.text.startsWith(`${FULL_TITLE} New messages and answers can’t be saved`), full.text);
  assert.ok(full.text.includes(REMOVE_HOW));

  // Kept: every stored conversation whole, the prompt, and not the answer, which the file holds cut or empty.
  const kept = stored(app);
  assert.deepEqual(
    kept.filter((c) => c.id === "small" || c.id.startsWith("big-")),
    seeded,
  );
  const asked = kept.find((c) => c.messages.some((m) => m.text === "Write the long report @scenario:replay-paced"));
  assert.ok(asked, "the prompt was saved before the store went over");
  const reply = asked.messages.find((m) => m.role === "assistant");
  assert.ok(reply === undefined || (reply.text.length < answer.text.length && answer.text.startsWith(reply.text)));

  // After the page loads again, the application still holds the answer (it did not close, and the turn ended
  // well within the minute it is kept for a page that comes back): the page takes the ended turn up whole, and the store still cannot take it, so the notice is back; the file is unchanged.
  await app.driver.navigate().refresh();
  await waitInPage(app.driver, 600, `return document.querySelector("[data-testid=app-shell]")`, "the shell again");
  await inPage(
    app.driver,
    `[...document.querySelectorAll(".sidebar-entry-title")].find((t) => t.textContent.startsWith("Write the long report")).click();`,
  );
  // A conversation's menu opened while the answer taken up draws and the page scrolls to its end stays open
  // through it: only what the user does closes it. (It opens once the conversation's composer took the focus.)
  await inPage(app.driver, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  await toggleMenu(app, "Old research 0");
  const menuOpen = `if (!document.querySelector("[role=menu]")) return "the menu closed";`;
  const whole = await waitInPage(
    app.driver,
    500,
    `${menuOpen}
     const answer = document.querySelector("[data-testid=message-assistant]");
     return answer?.dataset.status === "complete" && answer.textContent.includes("The end.") && "whole";`,
    "the whole answer after the reload",
  );
  assert.equal(whole, "whole");
  const reloaded = await waitInPage(
    app.driver,
    400,
    `${menuOpen}
     const notice = document.querySelector("[data-testid=save-notice][role=alert]");
     return notice && notice.textContent;`,
    "the notice after the reload",
  );
  assert.ok(reloaded.startsWith(FULL_TITLE), reloaded);
  await screenshot(app.driver, "conversation-menu-after-reload-large");
  await toggleMenu(app, "Old research 0");
  await shoot(app, "save-notice-full-light");
  assert.deepEqual(
    stored(app).filter((c) => c.id === "small" || c.id.startsWith("big-")),
    seeded,
  );

  // Two old conversations removed through the sidebar's menu: below 90 %, the notice goes.
  for (const title of ["Old research 0", "Old research 1"]) {
    // The menu is opened again while it is not there: the window was just resized for the screenshots, and a
    // resize the engine reports late closes an open menu.
    await waitInPage(
      app.driver,
      200,
      `const remove = [...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent.trim() === "Remove");
       if (remove) {
         remove.click();
         return true;
       }
       [...document.querySelectorAll("[data-testid=sidebar-entry]")]
         .find((row) => row.querySelector(".sidebar-entry-title")?.textContent === args[0])
         .querySelector(".sidebar-entry-actions").click();
       return false;`,
      "the conversation's menu",
      title,
    );
    await clickNamed(app, "[data-testid=remove-dialog] button", "Remove", "the remove dialog");
    await waitInPage(app.driver, 200, `return !document.querySelector("[data-testid=remove-dialog]")`, "the dialog to close");
  }
  await waitInPage(app.driver, 400, `return !document.querySelector("[data-testid=save-notice]")`, "the notice to go");
  assert.deepEqual(
    stored(app)
      .filter((c) => c.id.startsWith("big-"))
      .map((c) => c.id),
    seeded.slice(3).map((c) => c.id),
  );
  const saved = stored(app).find((c) => c.messages.some((m) => m.text === "Write the long report @scenario:replay-paced"));
  assert.equal(saved.messages.find((m) => m.role === "assistant").text, answer.text);
});

test("the notice of a full store in the dark theme", async () => {
  const { app } = await start("dark", 100_000);
  assert.equal(await inPage(app.driver, `return matchMedia("(prefers-color-scheme: dark)").matches`), true);
  await waitInPage(app.driver, 400, `${notice}`, "the warning");
  await shoot(app, "save-notice-warning-dark");
  await sendAnswer(app, 1, 0);
  await waitInPage(app.driver, 400, `return document.querySelector("[data-testid=save-notice][role=alert]")`, "the notice");
  await shoot(app, "save-notice-full-dark");
});
