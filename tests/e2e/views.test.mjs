// The non-chat views in the real window with the stand-in backends behind them: each view opened through the
// sidebar or the palette at the default and the minimum window size, the launch-at-login switch reaching the
// backend, a schedule created in the editor that falls due and runs once in its conversation, and the
// signing-key dialog opened from an agent's action link. Screenshots go to BRISAL_SCREENSHOT_DIR for a look by
// eye; the assertions check what the page drew.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { load as loadYaml } from "js-yaml";
import { By, Key } from "selenium-webdriver";
import { atWindowSizes, DEFAULT_SIZE, inPage, pressKeys, settleLayout, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, scenario, typeAndSend } from "./onboard.mjs";

const clientId = "fake-client"; // the client id the stand-in runtime tool's sign-in stores
let app;

// `prepare` runs after each resize (a resize closes an open menu).
async function atBothSizes(name, prepare = async () => {}) {
  await atWindowSizes(app.driver, `views-${name}`, async () => {
    await settleLayout(app.driver, { paint: true });
    await prepare();
  });
}

// Polls `body` in the page until it returns a truthy value.
const until = (body, what, ...args) => waitInPage(app.driver, 300, body, what, ...args);

const NAV = { wallets: "Credentials", plugins: "Plugins", automations: "Automations" };
const PALETTE = { skills: "Open Skills", activity: "Open Activity", settings: "Open Settings" };

// Opens a view the way a user does: its sidebar item, or its palette item.
async function showView(view, conversation = "New conversation") {
  if (view === "chat") {
    const entry = `//*[@data-testid='sidebar-entry'][.//*[normalize-space()='${conversation}']]`;
    await app.driver.findElement(By.xpath(`${entry}//*[contains(@class, 'sidebar-entry-main')]`)).click();
    return;
  }
  if (NAV[view]) {
    await app.driver.findElement(By.xpath(`//nav//button[normalize-space()='${NAV[view]}']`)).click();
    return;
  }
  pressKeys(app, "ctrl+k");
  await until(`return document.activeElement?.getAttribute("aria-label") === "Search"`, "the palette");
  await app.driver.actions().sendKeys(PALETTE[view]).perform();
  await until(`return document.querySelector("#command-option-0")?.textContent.includes(args[0])`, "the palette item", PALETTE[view]);
  await app.driver.actions().sendKeys(Key.ENTER).perform();
}

// A view has settled when its own loading indicator has gone.
const settled = (testId) => `
  const view = document.querySelector("[data-testid=${testId}]");
  return view && !view.querySelector("[data-testid=loading-indicator]") ? view.textContent : null;`;

const messages = `
  return [...document.querySelectorAll("[data-testid=message-user], [data-testid=message-assistant]")]
    .map((e) => ({ role: e.dataset.testid.slice(8), status: e.dataset.status ?? null, text: e.textContent.trim() }));`;

const setField = (selector, property, event) => `
  const field = document.querySelector(${JSON.stringify(selector)});
  Object.getOwnPropertyDescriptor(${property}.prototype, "value").set.call(field, args[0]);
  field.dispatchEvent(new Event(${JSON.stringify(event)}, { bubbles: true }));
  return true;`;

// Stored in the stand-in world before the start: two schedules of the signed-in account, one of them with a
// run that needs attention; the account's credentials behind the SDK bridge; its plugins and commands behind
// the runtime tool; one user skill.
function storeWorld(home) {
  const state = join(home, ".brisal-desktop");
  mkdirSync(join(state, "automation-runs"), { recursive: true, mode: 0o700 });
  const automation = (fields) => ({
    conversationId: null, brisalClientId: clientId, backend: "claude", model: null, effort: null, notify: true,
    createdAt: "2026-01-01T00:00:00Z", ...fields,
  });
  writeFileSync(
    join(state, "automations.json"),
    JSON.stringify([
      automation({ id: "7a2d3c8f-9b5e-4d4f-8c2b-3e4f5a6b7c8d", name: "Watch SOL price", prompt: "Watch", cron: "@monitor:0 * * * *", enabled: false }),
      automation({ id: "8b3e4d9a-0c6f-4e5a-9d3c-4f5a6b7c8d9e", name: "Buy $20 of BTC", prompt: "Buy", cron: "@once:2026-01-05T14:00:00.000Z", enabled: false }),
    ]),
    { mode: 0o600 },
  );
  writeFileSync(
    join(state, "automation-runs", "8b3e4d9a-0c6f-4e5a-9d3c-4f5a6b7c8d9e.json"),
    JSON.stringify({
      sessionId: null, lastRun: "2026-01-05T14:00:03Z", lastStatus: "attention", lastOutput: "The card was declined.",
      recentRuns: [{ turnId: null, at: "2026-01-05T14:00:03Z", status: "attention", output: "The card was declined." }],
    }),
    { mode: 0o600 },
  );
  const skill = join(state, "workspace", ".agents", "skills", "portfolio-digest");
  mkdirSync(skill, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(skill, "SKILL.md"),
    '---\nname: portfolio-digest\ndescription: "Summarise the week\'s portfolio changes in five bullet points."\n---\n\nRead the portfolio, compare it with last week and write five short bullet points.\n',
  );
}

const credentials = {
  credentials: [
    {
      credential: { id: "cred-wallet", name: "Trading wallet", credential_type: "wallet", metadata: { address: "0x3f5CE5FBFe3E9af3971dD833D26bA9b5C936f0bE", chains: ["base", "solana"] } },
      grant: { credential_id: "cred-wallet", approval_mode: "always_approve" },
    },
    {
      credential: { id: "cred-card", name: "Travel card", credential_type: "card", metadata: { brand: "visa", last4: "4242" } },
      grant: { credential_id: "cred-card", approval_mode: "iframe" },
    },
  ],
  ungranted: [{ credential_id: "cred-secret", name: "Exchange API key", kind: "secret", metadata: {} }],
};

before(async () => {
  app = await startApplication({ beforeStart: storeWorld });
  installStandIns(app, ["claude", "brisal-runtime", "brisal-sdk-bridge"]);
  const plugins = {
    plugins: [
      { id: "world", name: "World ID", description: "Prove you are a unique person without sharing who you are.", enabled: true },
      { id: "hyperliquid", name: "Hyperliquid", description: "Trade perpetuals from a granted wallet.", enabled: false },
    ],
    has_more: false,
    next_cursor: null,
  };
  scenario(app, "brisal-runtime.json", {
    "--json plugins list --limit 25": { stdout: JSON.stringify(plugins) },
    "--help": { stdout: "Usage: brisal [options] <command>\n\nCommands:\n  swap      Quote and swap tokens\n  discover  Find paid services\n  help      Show help\n" },
  });
  // One listing and the wallet's portfolio per load of the credentials view.
  const pair = [{ reply: { ok: true, result: credentials } }, { reply: { ok: true, result: { total_usd: "1245.5" } } }];
  scenario(app, "brisal-sdk-bridge.json", { steps: Array.from({ length: 8 }, () => pair).flat() });
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await onboard(app);
});

after(async () => {
  await app?.stop();
});

for (const [view, testId] of [
  ["automations", "automations-view"],
  ["wallets", "credentials-view"],
  ["plugins", "plugins-view"],
  ["skills", "skills-view"],
  ["activity", "activity-view"],
  ["settings", "settings-view"],
]) {
  test(`the ${view} view opens and settles`, async () => {
    await showView(view);
    // Whether a backend answers or refuses, the view ends in a drawn state: a list, an empty state or an error.
    const text = await until(settled(testId), `the ${view} view`);
    assert.ok(text.length > 0);
    await atBothSizes(view);
  });
}

test("the stand-in world's records are drawn in their views", async () => {
  await showView("wallets");
  const names = await until(
    `const names = [...document.querySelectorAll("[data-testid=credentials-view] h3, [data-testid=credentials-view] strong")].map((e) => e.textContent);
     return names.some((n) => n.includes("Trading wallet")) ? names.join("|") : null;`,
    "the credentials",
  );
  assert.match(names, /Travel card/);
  await showView("plugins");
  const plugins = await until(`const text = document.querySelector("[data-testid=plugins-view]")?.textContent ?? ""; return text.includes("World ID") ? text : null;`, "the plugins");
  assert.match(plugins, /Hyperliquid/);
  assert.match(plugins, /Token swaps/);
  await showView("skills");
  const skills = await until(`const text = document.querySelector("[data-testid=skills-view]")?.textContent ?? ""; return text.includes("portfolio-digest") ? text : null;`, "the user skill");
  assert.match(skills, /five bullet points/);
});

test("a skill comes back as typed after looks and unchanged saves, and the agents read the same front matter", async () => {
  const typed = {
    name: "step---two",
    description: 'Say "hi" first, read C:\\Users\\me\\notes, split sections with --- rules',
    instructions: "First body line.\n\n---\n\nSecond part.",
  };
  const fields = ["input", "input", "textarea"];
  const field = (index) => `[data-testid=skills-view] .skill-form .field:nth-of-type(${index + 1}) ${fields[index]}`;
  const clickButton = (text) =>
    until(
      `const button = [...document.querySelectorAll("[data-testid=skills-view] button")].find((b) => b.textContent.trim() === args[0] || b.getAttribute("aria-label") === args[0]);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      text,
      text,
    );
  await showView("skills");
  await until(settled("skills-view"), "the skills view");
  await inPage(app.driver, `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "New skill").click();`);
  await until(`return document.querySelector(".skill-form")`, "the skill form");
  await inPage(app.driver, setField(field(0), "HTMLInputElement", "input"), typed.name);
  await inPage(app.driver, setField(field(1), "HTMLInputElement", "input"), typed.description);
  await inPage(app.driver, setField(field(2), "HTMLTextAreaElement", "input"), typed.instructions);
  await clickButton("Save skill");
  for (let round = 0; round < 2; round++) {
    await until(`return !document.querySelector(".skill-form")`, "the form closed");
    await showView("activity");
    await until(settled("activity-view"), "the activity view");
    await showView("skills");
    await until(settled("skills-view"), "the skills view");
    await clickButton(`Open ${typed.name}`);
    await clickButton("Edit");
    const shown = await until(
      `const values = [0, 1, 2].map((i) => document.querySelector(args[i])?.value);
       return values.every((v) => v !== undefined) && values;`,
      "the filled form",
      field(0),
      field(1),
      field(2),
    );
    assert.deepEqual(shown, [typed.name, typed.description, typed.instructions], `round ${round}`);
    await clickButton("Save skill");
  }
  await until(`return !document.querySelector(".skill-form")`, "the form closed");
  for (const root of [".agents", ".claude"]) {
    const text = readFileSync(join(app.home, ".brisal-desktop", "workspace", root, "skills", typed.name, "SKILL.md"), "utf8");
    const [, header, body] = /^---\n([\s\S]*?)\n---\n([\s\S]*)$/.exec(text);
    assert.deepEqual(loadYaml(header), { name: typed.name, description: typed.description });
    assert.equal(body, `\n${typed.instructions}\n`);
  }
});

test("the launch-at-login switch reaches the backend, which writes the autostart entry", async () => {
  await showView("settings");
  await until(settled("settings-view"), "the settings view");
  const entry = join(app.home, ".config", "autostart", "com.dravane.brisal.desktop.desktop");
  assert.equal(existsSync(entry), false);
  const checked = () =>
    inPage(app.driver, `return document.querySelector("[role=switch][aria-label='Launch at login']")?.getAttribute("aria-checked");`);
  assert.equal(await checked(), "false");
  await inPage(app.driver, `document.querySelector("[role=switch][aria-label='Launch at login']").click();`);
  await until(`return document.querySelector("[role=switch][aria-label='Launch at login']")?.getAttribute("aria-checked") === "true"`, "the switch on");
  assert.match(readFileSync(entry, "utf8"), /^Exec=/m);
  assert.equal(await inPage(app.driver, `return window.__IPC__.invoke("get_launch_at_login");`), true);

  await inPage(app.driver, `document.querySelector("[role=switch][aria-label='Launch at login']").click();`);
  await until(`return document.querySelector("[role=switch][aria-label='Launch at login']")?.getAttribute("aria-checked") === "false"`, "the switch off");
  assert.equal(existsSync(entry), false);
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("a schedule created in the editor falls due, runs once, and its messages appear in the conversation", async () => {
  await showView("chat");
  await until(`return document.querySelector("[data-testid=welcome]")`, "the chat view");
  await app.driver.findElement(By.css("button[aria-label='Schedule message']")).click();
  await until(`return document.querySelector("[data-testid=schedule-editor]")`, "the schedule editor");
  await until(`return document.activeElement?.getAttribute("aria-label") === "Message"`, "the message focused");
  const prompt = "Morning check @scenario:full";
  await app.driver.actions().sendKeys(prompt).perform();
  await inPage(app.driver, setField("[data-testid=schedule-editor] select", "HTMLSelectElement", "change"), "once");
  const dateType = await until(`return document.querySelector("[data-testid=schedule-editor] input")?.type`, "the date field");
  assert.equal(dateType, "datetime-local");
  // The field takes whole minutes: the next one at least 25 seconds ahead (room for a loaded machine before Save),
  // in the page's time zone.
  const due = await inPage(
    app.driver,
    `const at = new Date(Math.ceil((Date.now() + 25_000) / 60_000) * 60_000);
     const two = (n) => String(n).padStart(2, "0");
     return { at: at.getTime(),
              value: at.getFullYear() + "-" + two(at.getMonth() + 1) + "-" + two(at.getDate()) + "T" + two(at.getHours()) + ":" + two(at.getMinutes()) };`,
  );
  await inPage(app.driver, setField("[data-testid=schedule-editor] input", "HTMLInputElement", "input"), due.value);
  await atBothSizes("schedule-editor");
  await app.driver.findElement(By.css("[data-testid=schedule-editor] button[type=submit]")).click();
  await until(`return !document.querySelector("[data-testid=schedule-editor]")`, "the editor closed");
  assert.equal(await inPage(app.driver, messages).then((list) => list.length), 0);

  // The scheduler ticks every 30 seconds: the run comes within half a minute of the due time.
  let list = [];
  for (const deadline = due.at + 75_000; Date.now() < deadline; await sleep(1_000)) {
    list = await inPage(app.driver, messages);
    if (list.length >= 2 && list[1].status === "complete" && /Hello/.test(list[1].text)) break;
  }
  assert.ok(Date.now() >= due.at, "ran before its time");
  assert.deepEqual(
    list.map((message) => [message.role, message.status]),
    [
      ["user", null],
      ["assistant", "complete"],
    ],
  );
  assert.match(list[0].text, /Morning check/);
  assert.match(list[1].text, /Hello/);
  const stored = await inPage(
    app.driver,
    `return (await window.__IPC__.invoke("list_automations", {})).find((automation) => automation.prompt === args[0]);`,
    prompt,
  );
  assert.equal(stored.lastStatus, "success");
  assert.equal(stored.recentRuns.length, 1);
  await atBothSizes("schedule-ran");
});

test("the automations and activity views filled", async () => {
  await showView("automations");
  await until(`return document.querySelector("[data-testid=automation-list]")`, "the automation list");
  await atBothSizes("automations-filled");
  const status = await inPage(
    app.driver,
    `return Object.fromEntries([...document.querySelectorAll("[data-testid=automation-list] > li")].map((row) =>
       [row.querySelector("button[aria-label^='Actions for']")?.getAttribute("aria-label").slice(12), row.querySelector(".automation-status")?.textContent]));`,
  );
  assert.equal(status["Watch SOL price"], "every hour · Paused");
  assert.equal(status["Buy $20 of BTC"], "Needs attention");
  const openMenu = async () => {
    if (!(await inPage(app.driver, `return !!document.querySelector("[role=menu]")`)))
      await inPage(app.driver, `document.querySelector("[aria-label='Actions for Buy $20 of BTC']").click();`);
    return until(`return [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((e) => e.textContent).join("|")`, "the menu");
  };
  assert.equal(await openMenu(), "Edit|Remove schedule");
  await atBothSizes("automations-menu", openMenu);
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();

  await showView("activity");
  await until(`return document.querySelector("[data-testid=activity-view] .activity-row")`, "the activity list");
  const titles = await inPage(app.driver, `return [...document.querySelectorAll(".activity-row strong")].map((e) => e.textContent);`);
  for (const title of ["Connected Brisal account", "Saved signing key"]) assert.ok(titles.includes(title), `${title} in ${titles}`);
  await atBothSizes("activity-filled");
});

test("an agent's action link opens the signing-key dialog", async () => {
  const lines = [
    { type: "system", subtype: "init", session_id: "sess-key", cwd: "/ignored" },
    {
      type: "stream_event",
      event: { type: "content_block_delta", delta: { type: "text_delta", text: "Your wallet access changed.\n\n[Create a signing key](brisal-desktop://signing-key/generate)" } },
    },
    { type: "result", subtype: "success", is_error: false, result: "done" },
  ];
  scenario(app, "replay.jsonl", lines.map((line) => JSON.stringify(line)).join("\n") + "\n");
  await app.driver.findElement(By.css("button[aria-label='New conversation with Claude']")).click();
  await until(`return document.querySelector("[data-testid=welcome]")`, "a new conversation");
  await inPage(app.driver, typeAndSend, "Set up signing @scenario:replay");
  await until(`return document.querySelector("[data-testid=message-assistant][data-status=complete] [data-testid=action-button]")`, "the action link");
  await inPage(app.driver, `[...document.querySelectorAll("[data-testid=action-button]")].at(-1).click();`);
  await until(`return document.querySelector("[data-testid=signing-key-dialog]")`, "the signing-key dialog");
  await atBothSizes("signing-key");
  await inPage(app.driver, `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  await until(`return !document.querySelector("[data-testid=signing-key-dialog]")`, "the dialog closed");
});
