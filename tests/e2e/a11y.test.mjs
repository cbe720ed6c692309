// Accessibility in the real window: axe-core, injected through WebDriver, checks every screen against WCAG 2.1
// A and AA at the default and the minimum window size, in the theme BRISAL_A11Y_THEME names ("light" or "dark"),
// which the application gets as the system's: GTK_THEME is "Adwaita" or "Adwaita:dark" from its start. A menu
// lets go of the focus and of the keys. One application, entered through the onboarding, and signed out at the end.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { DEFAULT_SIZE, inPage, pressKeys, screenshot, startApplication, waitInPage } from "./harness.mjs";
import {
  acceptAcknowledgements,
  installStandIns,
  onboard,
  openDesktop,
  pasteSigningKey,
  scenario,
  setDraft,
  signInToBrisal,
  signInToProvider,
  typeAndSend,
} from "./onboard.mjs";

const THEME = process.env.BRISAL_A11Y_THEME ?? "light";
assert.ok(THEME === "light" || THEME === "dark", `BRISAL_A11Y_THEME is "light" or "dark", not ${THEME}`);
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const SMALL = { width: 760, height: 560 };
let app;

const until = (body, what, ...args) => waitInPage(app.driver, 400, body, what, ...args);

// The height the window's menu bar takes from the page, measured at the start.
let menuBarHeight;

// Whether a transition or animation runs on its way to an end (page script, an expression).
const ending = `document.getAnimations().some(
  (a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity)`;

// The screen as it stays: the page laid out at the window's size, the resize event of a new size handled (it may
// come frames after the new size), and no transition or animation on its way to an end (spinners and loaders turn
// for ever and are left alone); then two frames, so that it is drawn too.
const settled = `
  const [width, height, resized] = args;
  const still = () => window.innerWidth === width && window.innerHeight === height && !(${ending})
    && (!resized || window.__a11yResized === width + "x" + height);
  if (!still()) return false;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return still();`;

const watchResize = `
  window.__a11yResized = null;
  if (!window.__a11yWatching) {
    window.__a11yWatching = true;
    addEventListener("resize", () => { window.__a11yResized = innerWidth + "x" + innerHeight; });
  }`;

// The violations axe finds in the page as "rule: target (message)" lines, and whether the screen moved while axe
// read it: a change of the page or a transition or animation that started or ran (the runtime probe, unforced every
// minute and on focus, disables the provider buttons for a moment, and axe reads a button half faded in as text of
// too little contrast). The script goes in through WebDriver, which the page's content security policy does not
// govern.
async function violations() {
  if (!(await inPage(app.driver, `return !!window.axe`)))
    assert.equal(await app.driver.executeScript(`${axeSource}\nreturn typeof window.axe.run;`), "function");
  return inPage(
    app.driver,
    // Under an open modal dialog only the dialog's layer is checked: the views behind it are dimmed, aria-modal keeps
    // readers in the dialog, and those views are checked on their own screens.
    `const ending = () => ${ending};
     let moved = ending();
     const mark = () => { moved = true; };
     const changes = new MutationObserver(mark);
     changes.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
     document.addEventListener("transitionrun", mark, true);
     document.addEventListener("animationstart", mark, true);
     try {
       const context = document.querySelector("[aria-modal=true]") ? { exclude: [["#root"]] } : document;
       const result = await window.axe.run(context, {
         runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
         resultTypes: ["violations"],
       });
       const lines = result.violations.flatMap((v) =>
         v.nodes.map((n) => v.id + ": " + n.target.join(" ") + " (" + (n.any[0]?.message ?? n.failureSummary ?? "") + ")"));
       moved ||= changes.takeRecords().length > 0 || ending();
       return { lines, moved };
     } finally {
       changes.disconnect();
       document.removeEventListener("transitionrun", mark, true);
       document.removeEventListener("animationstart", mark, true);
     }`,
  );
}

const checked = [];

/** Checks the screen that `shows` (a page body) finds up at both window sizes, the current one first, and leaves the
 * window at the other. `show` brings the screen up again where a resize lets it go (an open menu closes as the window
 * is resized). */
async function check(name, shows, show) {
  const current = await app.driver.manage().window().getRect();
  const small = current.width === SMALL.width && current.height === SMALL.height;
  for (const size of small ? [SMALL, DEFAULT_SIZE] : [DEFAULT_SIZE, SMALL]) {
    const label = `${name} at ${size.width}×${size.height}`;
    const resized = size.width !== current.width || size.height !== current.height;
    if (resized) {
      await inPage(app.driver, watchResize);
      await app.driver.manage().window().setRect(size);
    }
    // The display's pointer, which the page's hover follows, rests on the page's window strip (under the menu bar),
    // where nothing changes under it as the layout moves (a hovered answer fades its actions in).
    execFileSync("xdotool", ["mousemove", "4", String(menuBarHeight + 4)]);
    const inner = [size.width, size.height - menuBarHeight];
    await until(settled, `${label} settled`, ...inner, resized);
    if (show && !(await inPage(app.driver, shows))) await show();
    // A screen that moved while axe read it is read again once it has settled, a few times at most.
    let found;
    for (let attempt = 0; attempt < 5; attempt++) {
      await until(`if (!(await (async () => { ${shows} })())) return false; ${settled}`, label, ...inner, false);
      found = await violations();
      if (!found.moved) break;
      console.log(`${label}: the screen moved while axe read it`);
    }
    await screenshot(app.driver, `a11y-${THEME}-${name}-${size.width}`);
    assert.deepEqual(found.lines, [], `${label}, ${THEME}${found.moved ? " (the screen kept moving)" : ""}`);
    checked.push(label);
  }
}

const ANSWER_LINES = [
  { type: "system", subtype: "init", session_id: "sess-a11y", cwd: "/ignored" },
  { type: "stream_event", event: { type: "content_block_start", content_block: { type: "tool_use", id: "tu_1", name: "Bash" } } },
  { type: "assistant", message: { content: [{ type: "tool_use", id: "tu_1", name: "Bash", input: { command: "brisal --json portfolio" } }] } },
  {
    type: "stream_event",
    event: { type: "content_block_delta", delta: { type: "text_delta", text: "## Portfolio\n\nYou hold **$1,245.50**, as [the Base explorer](https://basescan.org/address/0x3f5CE5FBFe3E9af3971dD833D26bA9b5C936f0bE) shows.\n\n| Asset | Amount |\n|---|---|\n| USDC | 1,000.00 |\n\n[Create a signing key](brisal-desktop://signing-key/generate)" } },
  },
  { type: "result", subtype: "success", is_error: false, result: "done" },
];

function storeWorld(home) {
  const skill = join(home, ".brisal-desktop", "workspace", ".agents", "skills", "portfolio-digest");
  mkdirSync(skill, { recursive: true, mode: 0o700 });
  writeFileSync(join(skill, "SKILL.md"), "---\nname: portfolio-digest\ndescription: Summarise the week.\n---\n\nWrite five bullet points.\n");
}

before(async () => {
  app = await startApplication({ beforeStart: storeWorld, env: { GTK_THEME: THEME === "dark" ? "Adwaita:dark" : "Adwaita" } });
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
  // An object, so that a window without a menu bar (a height of 0) still ends the wait.
  ({ bar: menuBarHeight } = await until(
    `if (window.innerWidth !== args[0]) return null;
     const height = window.innerHeight;
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     return window.innerHeight === height && { bar: args[1] - height };`,
    "the page at the window's default size",
    DEFAULT_SIZE.width,
    DEFAULT_SIZE.height,
  ));
});

after(async () => {
  console.log(`checked: ${checked.join("; ")}`);
  await app?.stop();
});

const title = `return document.querySelector("[data-testid=onboarding] h1")?.textContent`;
const present = (selector) => `return document.querySelector(${JSON.stringify(selector)})`;
const absent = (selector) => `return !document.querySelector(${JSON.stringify(selector)})`;

// The views' cases also run without the onboarding's (CTest runs them apart): they enter through it unchecked.
let entered = false;
async function enter() {
  if (!entered) await onboard(app, { providers: ["Claude"] });
  entered = true;
}

test("the acknowledgements and each onboarding step", async () => {
  // The page follows the system's theme.
  assert.equal(await inPage(app.driver, `return matchMedia("(prefers-color-scheme: dark)").matches`), THEME === "dark");
  await check("acknowledgements", present("[data-testid=legal-gate]"));
  await acceptAcknowledgements(app);
  await check("onboarding-account", `${title} === "Sign in to Brisal"`);
  await signInToBrisal(app);
  await check("onboarding-signing-key", `${title} === "Paste your signing key"`);
  await pasteSigningKey(app);
  await check("onboarding-provider", `${title} === "Sign in to an AI provider"`);
  await signInToProvider(app, "Claude");
  await check("onboarding-ready", `${title} === "You’re ready"`);
  await openDesktop(app);
  entered = true;
});

test("the chat: empty, with an answer that holds a link, its tool trace, the slash menu", async () => {
  await check("chat-empty", present("[data-testid=welcome]"));
  await inPage(app.driver, typeAndSend, "Show my portfolio @scenario:replay");
  await check(
    "chat-answer",
    `const answer = document.querySelector("[data-testid=message-assistant][data-status=complete]");
     return answer?.querySelector("[data-testid=copy-button]") && answer.querySelector("a[href^='https:']")
       && answer.querySelector("[data-testid=action-button]");`,
  );
  await inPage(app.driver, `[...document.querySelectorAll("[data-testid=action-button]")].at(-1).click();`);
  await check("signing-key-dialog", present("[data-testid=signing-key-dialog]"));
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(absent("[data-testid=signing-key-dialog]"), "the signing-key dialog closed");
  await inPage(app.driver, setDraft, "/");
  await check("slash-menu", present("[role=listbox] [role=option]"));
  await inPage(app.driver, setDraft, "");
  await app.driver.findElement(By.css("button[aria-label='Schedule message']")).click();
  await check("schedule-editor", present("[data-testid=schedule-editor]"));
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(absent("[data-testid=schedule-editor]"), "the schedule editor closed");
});

const paletteOpen = `return document.activeElement?.getAttribute("aria-label") === "Search"`;

test("the palette", async () => {
  pressKeys(app, "ctrl+k");
  await check("palette", paletteOpen);
  await app.driver.actions().sendKeys("zzqx nothing").perform();
  await check("palette-no-results", `return document.querySelector("[role=status] .palette-note")?.textContent === "No results"`);
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(absent("#command-options"), "the palette closed");
});

const conversationMenu = "button[aria-label^='Conversation actions for']";
const menuFocused = `return document.activeElement?.getAttribute("role") === "menuitem"`;

async function openConversationMenu() {
  await inPage(app.driver, `document.querySelector(${JSON.stringify(conversationMenu)}).click();`);
  await until(menuFocused, "the menu");
}

test("the conversation menu, and the rename and remove dialogs", async () => {
  await openConversationMenu();
  await check("conversation-menu", menuFocused, openConversationMenu);
  await app.driver.findElement(By.xpath("//button[@role='menuitem' and normalize-space()='Rename']")).click();
  await check("rename-dialog", present("[data-testid=rename-dialog]"));
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(absent("[data-testid=rename-dialog]"), "the rename dialog closed");
  await openConversationMenu();
  await app.driver.findElement(By.xpath("//button[@role='menuitem' and normalize-space()='Remove']")).click();
  await check("remove-dialog", present("[data-testid=remove-dialog]"));
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(absent("[data-testid=remove-dialog]"), "the remove dialog closed");
});

test("an open menu lets go of the focus and the keys", async () => {
  await openConversationMenu();
  // Tab from its last item leaves the menu.
  await app.driver.actions().sendKeys(Key.END, Key.TAB).perform();
  await until(absent("[role=menu]"), "the menu closed when the focus left it");

  await openConversationMenu();
  // The focus moves on without a press: the menu closes, and Home and End are the field's.
  await inPage(app.driver, `document.querySelector("[data-testid=composer-field]").focus();`);
  await until(absent("[role=menu]"), "the menu closed when the focus moved to the field");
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
    await until(paletteOpen, "the palette");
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

const viewText = (testId) => `(document.querySelector("[data-testid=${testId}]")?.textContent ?? "")`;
const viewHolds = (testId, text) => `return ${viewText(testId)}.includes(${JSON.stringify(text)})`;
// Settings once its probe has ended: what it shows then stays.
const settingsProbed = `!${viewText("settings-view")}.includes("Checking")`;

test("automations", async () => {
  await enter();
  await showView("automations", "automations-view");
  await check("automations", present("[data-testid=automations-view]"));
});

test("credentials, plugins, skills and the skill editor, activity", async () => {
  await enter();
  await showView("wallets", "credentials-view");
  await check("credentials", viewHolds("credentials-view", "Trading wallet"));
  await showView("plugins", "plugins-view");
  await check("plugins", viewHolds("plugins-view", "World ID"));
  await showView("skills", "skills-view");
  await check("skills", viewHolds("skills-view", "portfolio-digest"));
  await app.driver.findElement(By.xpath("//button[normalize-space()='New skill']")).click();
  await check("skill-editor", present("[data-testid=skills-view] textarea"));
  await showView("activity", "activity-view");
  await check("activity", present("[data-testid=activity-view]"));
});

test("settings and the sign-out dialog", async () => {
  await enter();
  await showView("settings", "settings-view");
  await check("settings", `${viewHolds("settings-view", "Connected")} && ${settingsProbed}`);
  await app.driver.findElement(By.xpath("//button[normalize-space()='Sign out of Brisal']")).click();
  await check("signout-dialog", present("[data-testid=signout-dialog]"));
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(absent("[data-testid=signout-dialog]"), "the sign-out dialog closed");
});

test("settings and credentials once the product is signed out", async () => {
  await enter();
  // The runtime tool answers signed out from now on; Settings probes as it appears.
  rmSync(join(app.home, ".fake", "brisal-runtime.signed_in"));
  await showView("activity", "activity-view");
  await showView("settings", "settings-view");
  await check(
    "settings-signed-out",
    `return [...document.querySelectorAll("[data-testid=settings-view] button")].some((b) => b.textContent === "Sign in")
       && ${settingsProbed}`,
  );
  await showView("wallets", "credentials-view");
  await check(
    "credentials-signed-out",
    `return document.querySelector("[data-testid=credentials-view] .connect-card button:not(:disabled)")?.textContent === "Sign in"`,
  );
});
