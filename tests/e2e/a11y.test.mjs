// Accessibility in the real window: axe-core, injected through WebDriver, checks every screen against WCAG 2.1
// A and AA at the default window size (chat and settings also at the minimum), colour contrast also in the
// dark theme; and a menu lets go of the focus and of the keys. One application, entered through the onboarding.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { DEFAULT_SIZE, inPage, pressKeys, screenshot, settleLayout, startApplication, waitInPage } from "./harness.mjs";
import {
  acceptAcknowledgements,
  installStandIns,
  openDesktop,
  pasteSigningKey,
  scenario,
  setDraft,
  signInToBrisal,
  signInToProvider,
  typeAndSend,
} from "./onboard.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const SMALL = { width: 760, height: 560 };
let app;

const until = (body, what, ...args) => waitInPage(app.driver, 400, body, what, ...args);

// The page's dark rules switched on (or off again) through the style sheets' own media lists, as the dark
// system preference does; rules of sheets loaded later are switched when this runs again. Style sheets are
// changed through the CSS object model, which the content security policy leaves alone.
const setDarkRules = `
  const dark = args[0];
  // As when the system preference changes before the page shows: no transition half-way between the themes.
  if (!window.__a11yNoTransitions) {
    for (const sheet of document.styleSheets) {
      try {
        sheet.insertRule("*, *::before, *::after { transition: none !important; }", sheet.cssRules.length);
        window.__a11yNoTransitions = true;
        break;
      } catch {}
    }
  }
  for (const sheet of document.styleSheets) {
    let rules;
    try { rules = sheet.cssRules; } catch { continue; }
    for (const rule of rules) {
      if (!(rule instanceof CSSMediaRule)) continue;
      const text = rule.media.mediaText;
      if (rule.__dark === undefined) {
        if (!/prefers-color-scheme:\\s*(dark|light)/.test(text)) continue;
        rule.__dark = /dark/.test(text);
        rule.__media = text;
      }
      rule.media.mediaText = rule.__dark === dark ? "all" : "not all";
    }
  }
  return true;`;

// The violations axe finds in the page as "rule: target (message)" lines; `rules` limits the run to them. The
// script goes in through WebDriver, which the page's content security policy does not govern.
async function violations(rules) {
  if (!(await inPage(app.driver, `return !!window.axe`)))
    assert.equal(await app.driver.executeScript(`${axeSource}\nreturn typeof window.axe.run;`), "function");
  return inPage(
    app.driver,
    `const options = args[0]
       ? { runOnly: { type: "rule", values: args[0] }, resultTypes: ["violations"] }
       : { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] }, resultTypes: ["violations"] };
     const result = await window.axe.run(document, options);
     return result.violations.flatMap((v) =>
       v.nodes.map((n) => v.id + ": " + n.target.join(" ") + " (" + (n.any[0]?.message ?? n.failureSummary ?? "") + ")"));`,
    rules ?? null,
  );
}

const checked = [];

/** Checks the screen as it stands: every rule in the light theme, colour contrast in the dark one too. */
async function check(name, { sizes = [DEFAULT_SIZE] } = {}) {
  for (const size of sizes) {
    const current = await app.driver.manage().window().getRect();
    if (current.width !== size.width || current.height !== size.height) {
      await app.driver.manage().window().setRect(size);
      await settleLayout(app.driver, { paint: true });
    }
    const label = `${name} at ${size.width}×${size.height}`;
    await inPage(app.driver, `await new Promise((r) => setTimeout(r, 250));`);
    await screenshot(app.driver, `a11y-${name}-${size.width}`);
    assert.deepEqual(await violations(), [], `${label}, light`);
    await inPage(app.driver, setDarkRules, true);
    try {
      await inPage(app.driver, `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      await screenshot(app.driver, `a11y-${name}-${size.width}-dark`);
      assert.deepEqual(await violations(["color-contrast"]), [], `${label}, dark`);
    } finally {
      await inPage(app.driver, setDarkRules, false);
    }
    checked.push(label);
  }
  if (sizes.some((size) => size !== DEFAULT_SIZE)) {
    await app.driver.manage().window().setRect(DEFAULT_SIZE);
    await settleLayout(app.driver);
  }
}

const ANSWER_LINES = [
  { type: "system", subtype: "init", session_id: "sess-a11y", cwd: "/ignored" },
  { type: "stream_event", event: { type: "content_block_start", content_block: { type: "tool_use", id: "tu_1", name: "Bash" } } },
  { type: "assistant", message: { content: [{ type: "tool_use", id: "tu_1", name: "Bash", input: { command: "brisal --json portfolio" } }] } },
  {
    type: "stream_event",
    event: { type: "content_block_delta", delta: { type: "text_delta", text: "## Portfolio\n\nYou hold **$1,245.50**.\n\n| Asset | Amount |\n|---|---|\n| USDC | 1,000.00 |\n\n[Create a signing key](brisal-desktop://signing-key/generate)" } },
  },
  { type: "result", subtype: "success", is_error: false, result: "done" },
];

function storeWorld(home) {
  const skill = join(home, ".brisal-desktop", "workspace", ".agents", "skills", "portfolio-digest");
  mkdirSync(skill, { recursive: true, mode: 0o700 });
  writeFileSync(join(skill, "SKILL.md"), "---\nname: portfolio-digest\ndescription: Summarise the week.\n---\n\nWrite five bullet points.\n");
}

before(async () => {
  app = await startApplication({ beforeStart: storeWorld });
  installStandIns(app, ["claude", "brisal-runtime", "brisal-sdk-bridge"]);
  const credentials = {
    credentials: [
      {
        credential: { id: "cred-wallet", name: "Trading wallet", credential_type: "wallet", metadata: { address: "0x3f5CE5FBFe3E9af3971dD833D26bA9b5C936f0bE", chains: ["base"] } },
        grant: { credential_id: "cred-wallet", approval_mode: "always_approve" },
      },
    ],
    ungranted: [
      { credential_id: "cred-secret", name: "Exchange API key", kind: "secret", metadata: {} },
      { credential_id: "cred-card", name: "Spare card", kind: "card", metadata: { brand: "visa", last4: "4242" } },
    ],
  };
  const plugins = {
    plugins: [{ id: "world", name: "World ID", description: "Prove you are a unique person.", enabled: true }],
    has_more: false,
    next_cursor: null,
  };
  scenario(app, "brisal-runtime.json", { "--json plugins list --limit 25": { stdout: JSON.stringify(plugins) } });
  const pair = [{ reply: { ok: true, result: credentials } }, { reply: { ok: true, result: { total_usd: "1245.5" } } }];
  scenario(app, "brisal-sdk-bridge.json", { steps: Array.from({ length: 8 }, () => pair).flat() });
  scenario(app, "replay.jsonl", ANSWER_LINES.map((line) => JSON.stringify(line)).join("\n") + "\n");
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
});

after(async () => {
  console.log(`checked: ${checked.join("; ")}`);
  await app?.stop();
});

const title = `return document.querySelector("[data-testid=onboarding] h1")?.textContent`;

test("the acknowledgements and each onboarding step", async () => {
  await until(`return document.querySelector("[data-testid=legal-gate]")`, "the acknowledgements");
  await check("acknowledgements");
  await acceptAcknowledgements(app);
  await until(`${title} === "Sign in to Brisal"`, "the account step");
  await check("onboarding-account");
  await signInToBrisal(app);
  await check("onboarding-signing-key");
  await pasteSigningKey(app);
  await check("onboarding-provider");
  await signInToProvider(app, "Claude");
  await check("onboarding-ready");
  await openDesktop(app);
});

test("the chat: empty, with an answer and its tool trace, the slash menu", async () => {
  await until(`return document.querySelector("[data-testid=welcome]")`, "the welcome");
  await check("chat-empty", { sizes: [DEFAULT_SIZE, SMALL] });
  await inPage(app.driver, typeAndSend, "Show my portfolio @scenario:replay");
  await until(`return document.querySelector("[data-testid=message-assistant][data-status=complete] [data-testid=copy-button]")`, "the answer");
  await check("chat-answer", { sizes: [DEFAULT_SIZE, SMALL] });
  await inPage(app.driver, `[...document.querySelectorAll("[data-testid=action-button]")].at(-1).click();`);
  await until(`return document.querySelector("[data-testid=signing-key-dialog]")`, "the signing-key dialog");
  await check("signing-key-dialog");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(`return !document.querySelector("[data-testid=signing-key-dialog]")`, "the signing-key dialog closed");
  await inPage(app.driver, setDraft, "/");
  await until(`return document.querySelector("[role=listbox] [role=option]")`, "the slash menu");
  await check("slash-menu");
  await inPage(app.driver, setDraft, "");
  await app.driver.findElement(By.css("button[aria-label='Schedule message']")).click();
  await until(`return document.querySelector("[data-testid=schedule-editor]")`, "the schedule editor");
  await check("schedule-editor");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(`return !document.querySelector("[data-testid=schedule-editor]")`, "the schedule editor closed");
});

test("the palette", async () => {
  pressKeys(app, "ctrl+k");
  await until(`return document.activeElement?.getAttribute("aria-label") === "Search"`, "the palette");
  await check("palette");
  await app.driver.actions().sendKeys("zzqx nothing").perform();
  await until(`return document.querySelector("[role=status] .palette-note")?.textContent === "No results"`, "No results announced");
  await check("palette-no-results");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(`return !document.querySelector("#command-options")`, "the palette closed");
});

const conversationMenu = "button[aria-label^='Conversation actions for']";

test("the conversation menu, and the rename and remove dialogs", async () => {
  await inPage(app.driver, `document.querySelector(${JSON.stringify(conversationMenu)}).click();`);
  await until(`return document.activeElement?.getAttribute("role") === "menuitem"`, "the menu");
  await check("conversation-menu");
  await app.driver.actions().sendKeys(Key.ENTER).perform();
  await until(`return document.querySelector("[data-testid=rename-dialog]")`, "the rename dialog");
  await check("rename-dialog");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(`return !document.querySelector("[data-testid=rename-dialog]")`, "the rename dialog closed");
  await inPage(app.driver, `document.querySelector(${JSON.stringify(conversationMenu)}).click();`);
  await until(`return document.activeElement?.getAttribute("role") === "menuitem"`, "the menu");
  await app.driver.findElement(By.xpath("//button[@role='menuitem' and normalize-space()='Remove']")).click();
  await until(`return document.querySelector("[data-testid=remove-dialog]")`, "the remove dialog");
  await check("remove-dialog");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(`return !document.querySelector("[data-testid=remove-dialog]")`, "the remove dialog closed");
});

test("an open menu lets go of the focus and the keys", async () => {
  await inPage(app.driver, `document.querySelector(${JSON.stringify(conversationMenu)}).click();`);
  await until(`return document.activeElement?.getAttribute("role") === "menuitem"`, "the menu");
  // Tab from its last item leaves the menu.
  await app.driver.actions().sendKeys(Key.END, Key.TAB).perform();
  await until(`return !document.querySelector("[role=menu]")`, "the menu closed when the focus left it");

  await inPage(app.driver, `document.querySelector(${JSON.stringify(conversationMenu)}).click();`);
  await until(`return document.activeElement?.getAttribute("role") === "menuitem"`, "the menu again");
  // The focus moves on without a press: the menu closes, and Home and End are the field's.
  await inPage(app.driver, `document.querySelector("[data-testid=composer-field]").focus();`);
  await until(`return !document.querySelector("[role=menu]")`, "the menu closed when the focus moved to the field");
  await app.driver.actions().sendKeys("portfolio", Key.HOME, "my ", Key.END, "!").perform();
  const field = await inPage(
    app.driver,
    `const field = document.querySelector("[data-testid=composer-field]");
     return { value: field.value, focused: document.activeElement === field };`,
  );
  assert.deepEqual(field, { value: "my portfolio!", focused: true });
  await inPage(app.driver, setDraft, "");
});

const NAV = { wallets: "Credentials", plugins: "Plugins", automations: "Automations" };
const PALETTE = { skills: "Open Skills", activity: "Open Activity", settings: "Open Settings" };

async function showView(view, testId) {
  if (NAV[view]) {
    await app.driver.findElement(By.xpath(`//nav//button[normalize-space()='${NAV[view]}']`)).click();
  } else {
    pressKeys(app, "ctrl+k");
    await until(`return document.activeElement?.getAttribute("aria-label") === "Search"`, "the palette");
    await app.driver.actions().sendKeys(PALETTE[view]).perform();
    await until(`return document.querySelector("#command-option-0")?.textContent.includes(args[0])`, "the palette item", PALETTE[view]);
    await app.driver.actions().sendKeys(Key.ENTER).perform();
  }
  await until(
    `const view = document.querySelector("[data-testid=${testId}]");
     return view && !view.querySelector("[data-testid=loading-indicator]") && !document.querySelector("#command-options");`,
    `the ${view} view`,
  );
}

test("automations", async () => {
  await showView("automations", "automations-view");
  await check("automations");
});

test("credentials, plugins, skills and the skill editor, activity", async () => {
  await showView("wallets", "credentials-view");
  await until(`return document.querySelector("[data-testid=credentials-view]")?.textContent.includes("Trading wallet")`, "the credentials");
  await check("credentials");
  await showView("plugins", "plugins-view");
  await check("plugins");
  await showView("skills", "skills-view");
  await until(`return document.querySelector("[data-testid=skills-view]")?.textContent.includes("portfolio-digest")`, "the skills");
  await check("skills");
  await app.driver.findElement(By.xpath("//button[normalize-space()='New skill']")).click();
  await until(`return document.querySelector("[data-testid=skills-view] textarea")`, "the skill editor");
  await check("skill-editor");
  await showView("activity", "activity-view");
  await check("activity");
});

test("settings and the sign-out dialog", async () => {
  await showView("settings", "settings-view");
  await check("settings", { sizes: [DEFAULT_SIZE, SMALL] });
  await app.driver.findElement(By.xpath("//button[normalize-space()='Sign out of Brisal']")).click();
  await until(`return document.querySelector("[data-testid=signout-dialog]")`, "the sign-out dialog");
  await check("signout-dialog");
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(`return !document.querySelector("[data-testid=signout-dialog]")`, "the sign-out dialog closed");
});
