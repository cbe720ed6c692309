// Large pastes into the composer in the real window, through the system clipboard and a real Ctrl+V: one longer
// than a message can be is refused before the field takes it, with its reason, and the draft stays; one that fills
// the draft to exactly the limit is taken, keys typed after it show, and it is sent whole. The refusal is shot at
// both window sizes in the theme BRISAL_PASTE_THEME names ("light" by default, or "dark"), which the application
// gets as the system's.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { atWindowSizes, DEFAULT_SIZE, inPage, settleLayout, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, setDraft, standInLog } from "./onboard.mjs";
import { composerState, copyText, pasteIntoComposer, probeComposer, sendDraft, typeKeys } from "./composer_paste.mjs";

// The largest message, in bytes, for either agent.
const LIMIT = 1_000_000;
const REFUSED = "That text wasn’t added: a message can be at most 1 MB. Your draft is unchanged.";
const TYPED = "typed before";

const THEME = process.env.BRISAL_PASTE_THEME ?? "light";

let app;

before(async () => {
  app = await startApplication({ env: { GTK_THEME: THEME === "dark" ? "Adwaita:dark" : "Adwaita" } });
  installStandIns(app);
  await app.driver.manage().window().setRect(DEFAULT_SIZE);
  await onboard(app);
  await waitInPage(app.driver, 400, `return document.querySelector("[data-testid=welcome]")`, "the welcome");
  await probeComposer(app);
});

after(async () => {
  await app?.stop();
});

test("a paste longer than a message can be is refused with its reason, and the draft stays", async () => {
  const field = await app.driver.findElement({ css: "[data-testid=composer-field]" });
  await field.sendKeys(TYPED);
  await copyText(app, LIMIT + 1);
  await pasteIntoComposer(app);
  assert.deepEqual(await composerState(app), { length: TYPED.length, alert: REFUSED });
  assert.equal(await inPage(app.driver, `return document.querySelector("[data-testid=composer-field]").value;`), TYPED);
  await atWindowSizes(app.driver, `composer-paste-refused-${THEME}`, () => settleLayout(app.driver, { paint: true }));
});

test("a paste that fills the draft to the limit is taken, typed after and sent whole", async () => {
  await inPage(app.driver, setDraft, "");
  await copyText(app, LIMIT - 2);
  await pasteIntoComposer(app);
  assert.deepEqual(await composerState(app), { length: LIMIT - 2, alert: "" });
  await typeKeys(app, "ok");
  assert.deepEqual(await composerState(app), { length: LIMIT, alert: "" });
  await sendDraft(app);
  await waitInPage(
    app.driver,
    1200,
    `return document.querySelector("[data-testid=message-assistant]")?.textContent.includes("Hello from the stand-in agent.");`,
    "the answer",
  );
  const prompts = standInLog(app, "claude").filter((record) => typeof record.input === "string");
  assert.equal(prompts.length, 1);
  assert.equal(prompts[0].input.length, LIMIT);
  assert.ok(prompts[0].input.endsWith("ok"));
});
