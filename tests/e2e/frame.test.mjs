// The page's frame in the real window: a menu-bar accelerator's event opens its view, Ctrl+K opens the palette
// and a search selects a conversation, removing a conversation removes its staged files, and screenshots of the
// sidebar, the palette and the dialogs at the default and the minimum window size (BRISAL_SCREENSHOT_DIR).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import {
  atWindowSizes,
  DEFAULT_SIZE,
  inPage,
  pressKeys,
  settleLayout,
  startApplication,
  waitInPage,
} from "./harness.mjs";
import { installStandIns, onboard, typeAndSend } from "./onboard.mjs";

let app;

async function atBothSizes(name, prepare = async () => {}) {
  await atWindowSizes(app.driver, `frame-${name}`, async () => {
    await settleLayout(app.driver);
    await prepare();
  });
}

// Polls `body` in the page until it returns a truthy value.
const until = (body, what, ...args) => waitInPage(app.driver, 200, body, what, ...args);

// The controller's store, found through the page's React root: after the real onboarding the test lays out
// the conversations of a few days' use directly.
const withStore = (body) => `
  const root = document.getElementById("root");
  const key = Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
  const stack = [root[key]];
  while (stack.length) {
    const fiber = stack.pop();
    if (!fiber) continue;
    const store = fiber.memoizedProps?.value?.store;
    if (store?.setState && store.getState().onboarding !== undefined) {
      if (store.getState().booting || !store.getState().documentsLoaded) return false;
      ${body}
    }
    stack.push(fiber.sibling, fiber.child);
  }
  return false;`;

const HOUR = 3_600_000;
const layOut = withStore(`
  const now = Date.now();
  const [files] = args;
  const chat = (id, title, backend, ago, extra = {}) => ({ id, title, backend, messages: [], updatedAt: now - ago, effort: "medium", ...extra });
  const message = (role, text, attachments) => ({ id: crypto.randomUUID(), role, text, status: "complete", ...(attachments ? { attachments } : {}) });
  const conversations = [
    chat("c-trip", "Plan the Lisbon trip budget", "claude", 1 * ${HOUR}, {
      messages: [message("user", "Help me plan a budget"), message("assistant", "Flights cost about 240 euros; the passport renewal takes three weeks, so start now.")],
    }),
    chat("c-invoices", "Pay the March invoices", "codex", 2 * ${HOUR}, { unread: true }),
    chat("c-files", "Review the statements", "claude", 3 * ${HOUR}, {
      messages: [message("user", "Attached 2 files", files), message("assistant", "Both statements balance.")],
    }),
    chat("c-weekly", "Weekly wallet report", "claude", 5 * ${HOUR}, { sessionId: "sess-weekly" }),
    chat("c-swap", "Swap USDC on Base for the fee wallet", "codex", 30 * ${HOUR}),
  ];
  if (store.getState().nativeSessions.length < 2) return false;
  store.setState({ conversations, activeId: "c-weekly", view: "chat", running: { "c-invoices": "turn-1" } });
  return true;`);

const line = (value) => JSON.stringify(value) + "\n";

// The agents' stored histories, read by the histories backend: a Claude session the laid-out "Weekly wallet
// report" carries, and a ChatGPT session no conversation has taken.
function writeHistories(home) {
  const now = Date.now() / 1000;
  const workspace = join(home, ".brisal-desktop", "workspace");
  const projects = join(home, ".brisal-desktop", "claude-home", "projects", workspace.replace(/[/.]/g, "-"));
  mkdirSync(projects, { recursive: true });
  const claude = join(projects, "sess-weekly.jsonl");
  writeFileSync(
    claude,
    line({ type: "user", message: { content: "Weekly wallet report" } }) +
      line({ type: "assistant", message: { content: [{ type: "text", text: "Both wallets grew 2%." }] } }),
  );
  utimesSync(claude, now - 5 * 3600, now - 5 * 3600);
  const sessions = join(home, ".codex", "sessions", "2026", "12", "13");
  mkdirSync(sessions, { recursive: true });
  const codex = join(sessions, "rollout-1.jsonl");
  writeFileSync(
    codex,
    line({ type: "session_meta", payload: { id: "sess-old", cwd: workspace } }) +
      line({ type: "response_item", payload: { type: "message", role: "user", content: "Card limits question" } }) +
      line({
        type: "response_item",
        payload: { type: "message", role: "assistant", content: [{ type: "output_text", text: "Your card allows $2,000 a day." }] },
      }),
  );
  utimesSync(codex, now - 4 * 3600, now - 4 * 3600);
}

const state = withStore(`
  const s = store.getState();
  return { view: s.view, activeId: s.activeId, paletteOpen: s.paletteOpen, ids: s.conversations.map((c) => c.id) };`);

const sidebarTitles = `return [...document.querySelectorAll("[data-testid=sidebar-entry] .sidebar-entry-title")].map((e) => e.textContent);`;

let staged;

before(async () => {
  app = await startApplication({ beforeStart: writeHistories });
  installStandIns(app, ["claude", "codex", "brisal-runtime"]);
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await onboard(app, { providers: ["Claude", "ChatGPT"] });
  staged = await inPage(
    app.driver,
    `return await window.__IPC__.invoke("stage_chat_attachments", {
       turnId: crypto.randomUUID(),
       attachments: [
         { name: "march.pdf", mediaType: "application/pdf", dataUrl: "data:application/pdf;base64,JVBERi0xLjQ=" },
         { name: "april.csv", mediaType: "text/csv", dataUrl: "data:text/csv;base64,YSxiCjEsMg==" },
       ],
     });`,
  );
  assert.equal(staged.length, 2);
  await until(layOut, "the shell", staged);
  await until(`return document.querySelector("[data-testid=sidebar]")`, "the sidebar");
});

after(async () => {
  await app?.stop();
});

test("the sidebar lists conversations and untaken histories, newest first, with their marks", async () => {
  assert.deepEqual(await inPage(app.driver, sidebarTitles), [
    "Plan the Lisbon trip budget",
    "Pay the March invoices",
    "Review the statements",
    "Card limits question",
    "Weekly wallet report",
    "Swap USDC on Base for the fee wallet",
  ]);
  const marks = await inPage(app.driver, `return [...document.querySelectorAll("[data-testid=sidebar] .entry-mark")].map((e) => e.title);`);
  assert.deepEqual(marks, ["Agent running", "ChatGPT history"]);
  await atBothSizes("sidebar");
  // A resize closes an open menu, so it is opened at each size.
  await atBothSizes("sidebar-menu", async () => {
    await app.driver.findElement(By.css("button[aria-label='Conversation actions for Review the statements']")).click();
    await until(`return document.activeElement?.getAttribute("role") === "menuitem"`, "the focused menu item");
  });
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
});

test("a menu-bar accelerator's event reaches the page and opens its view", async () => {
  // Inside the application the page leaves Ctrl+, to the menu bar's "Settings…" item.
  await app.driver.findElement(By.css("[data-testid=sidebar-list] .sidebar-entry-main")).click();
  pressKeys(app, "ctrl+comma");
  await until(`return document.querySelector("button[aria-current=page]")?.textContent === "Settings"`, "the Settings view");
  await atBothSizes("settings-surface");
  pressKeys(app, "ctrl+bracketleft");
  const back = await until(withStore(`return store.getState().view === "chat" ? store.getState().activeId : false;`), "the step back");
  assert.equal(back, "c-trip");
});

test("the zoom keys step the page's zoom and reset it", async () => {
  const zoom = `return localStorage.getItem("brisal-desktop-zoom");`;
  pressKeys(app, "ctrl+equal");
  await until(`return localStorage.getItem("brisal-desktop-zoom") === "1.1"`, "a zoom step in");
  pressKeys(app, "ctrl+minus");
  pressKeys(app, "ctrl+minus");
  await until(`return localStorage.getItem("brisal-desktop-zoom") === "0.9"`, "two zoom steps out");
  pressKeys(app, "ctrl+0");
  await until(`return localStorage.getItem("brisal-desktop-zoom") === "1"`, "the zoom reset");
  assert.equal(await inPage(app.driver, zoom), "1");
});

test("Ctrl+K opens the palette and a search selects a conversation", async () => {
  pressKeys(app, "ctrl+k");
  await until(`return document.activeElement?.getAttribute("aria-label") === "Search"`, "the palette's search field");
  await atBothSizes("palette");
  await app.driver.actions().sendKeys("passport").perform();
  const detail = await until(
    `const item = document.querySelector("#command-option-0");
     return item?.querySelector("strong")?.textContent === "Plan the Lisbon trip budget" ? item.querySelector("small")?.textContent : null;`,
    "the matching conversation",
  );
  assert.match(detail, /passport renewal/);
  await atBothSizes("palette-search");
  await app.driver.findElement(By.css("[data-testid=sidebar-list]")); // the shell is still there
  pressKeys(app, "ctrl+k"); // the menu event opens the palette, never toggles it
  await app.driver.actions().sendKeys(Key.ENTER).perform();
  const after = await until(withStore(`return store.getState().paletteOpen ? false : store.getState();`), "the palette to close");
  assert.equal(after.activeId, "c-trip");
  assert.equal(after.view, "chat");
});

test("the rename dialog saves a new title", async () => {
  await app.driver.findElement(By.css("button[aria-label='Conversation actions for Swap USDC on Base for the fee wallet']")).click();
  await until(`return document.activeElement?.textContent === "Rename"`, "the menu");
  await app.driver.actions().sendKeys(Key.ENTER).perform();
  await until(`return document.activeElement?.closest("[data-testid=rename-dialog]")`, "the rename dialog");
  await atBothSizes("rename");
  await app.driver.actions().sendKeys("Fee wallet top-up", Key.ENTER).perform();
  await until(`return !document.querySelector("[data-testid=rename-dialog]")`, "the dialog to close");
  assert.ok((await inPage(app.driver, sidebarTitles)).includes("Fee wallet top-up"));
});

test("removing a conversation removes its staged files", async () => {
  for (const file of staged) assert.ok(existsSync(file.path), file.path);
  await app.driver.findElement(By.css("button[aria-label='Conversation actions for Review the statements']")).click();
  await until(`return document.activeElement?.textContent === "Rename"`, "the menu");
  await app.driver.findElement(By.xpath("//button[@role='menuitem' and normalize-space()='Remove']")).click();
  await until(`return document.querySelector("[data-testid=remove-dialog]")`, "the remove dialog");
  await atBothSizes("remove");
  await app.driver.findElement(By.xpath("//div[@data-testid='remove-dialog']//button[normalize-space()='Remove']")).click();
  await until(`return !document.querySelector("[data-testid=remove-dialog]")`, "the dialog to close");
  const left = await inPage(app.driver, state);
  assert.ok(!left.ids.includes("c-files"));
  for (const file of staged) assert.equal(existsSync(file.path), false, file.path);
  const activity = await until(withStore(`return store.getState().activity.find((r) => r.title === "Removed conversation");`), "the record");
  assert.equal(activity.detail, "Claude conversation");
});

test("a ChatGPT conversation streams its answer from the application server", async () => {
  await app.driver.findElement(By.css("button.sidebar-new")).click();
  await app.driver.findElement(By.xpath("//button[@role='menuitem'][contains(normalize-space(), 'ChatGPT')]")).click();
  await until(`return document.querySelector("[data-testid=welcome]")`, "a new ChatGPT conversation");
  await inPage(app.driver, typeAndSend, "Check my Brisal access @scenario:full");
  const answer = await until(
    `const message = document.querySelector("[data-testid=message-assistant][data-status=complete]");
     return message && /Hello/.test(message.textContent) ? message.textContent : null;`,
    "the ChatGPT answer",
  );
  assert.match(answer, /Hello/);
  await atBothSizes("chatgpt");
});
