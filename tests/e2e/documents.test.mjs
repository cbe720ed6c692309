// Stored documents end to end: saved and loaded through the real page bridge, written privately.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard, typeAndSend } from "./onboard.mjs";

let app;
let damaged;

before(async () => {
  app = await startApplication();
});

after(async () => {
  await app?.stop();
  await damaged?.stop();
});

test("a document saved through the bridge loads back and is stored privately", async () => {
  const value = { drafts: { "c-1": "Buy 10 USDC \u2014 caf\u00e9" }, order: [3, 1, 2] };
  const seen = await inPage(
    app.driver,
    `const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
     return {
       before: await outcome(window.__IPC__.invoke("load_local_state", { key: "chat-drafts" })),
       saved: await outcome(window.__IPC__.invoke("save_local_state", { key: "chat-drafts", value: args[0] })),
       loaded: await outcome(window.__IPC__.invoke("load_local_state", { key: "chat-drafts" })),
       consent: await outcome(window.__IPC__.invoke("save_local_state", { key: "legal-consent", value: null })),
       unknown: await outcome(window.__IPC__.invoke("load_local_state", { key: "settings" })),
     };`,
    value,
  );
  assert.deepEqual(seen.before, { ok: null });
  assert.deepEqual(seen.saved, { ok: null });
  assert.deepEqual(seen.loaded, { ok: value });
  assert.deepEqual(seen.consent, { error: "All current Brisal acknowledgements are required." });
  assert.deepEqual(seen.unknown, { error: "unknown persisted state key" });

  const state = join(app.home, ".brisal-desktop", "state");
  assert.equal(statSync(join(state, "chat-drafts.json")).mode & 0o777, 0o600);
  assert.equal(statSync(state).mode & 0o777, 0o700);
});

const UUID = "0f3c1d2e-9a8b-4c7d-8e6f-5a4b3c2d1e0f";
const leftovers = [
  `state/.conversations.${UUID}.tmp`,
  `automations.tmp.${UUID}`,
  `automation-runs/6f1c2b7e-8a4d-4c3e-9b1a-2d3e4f5a6b7c.tmp.${UUID}`,
];
const notLeftovers = [`state/.notes.${UUID}.tmp`, `state/conversations.${UUID}.tmp`, `notes.tmp.${UUID}`];

test("stored documents that cannot be read are kept aside, the page says where, and new work is saved", async () => {
  const cut = `[{"id":"c-old","title":"Old plan","backend":"claude","messages":[{"id":"m1","role":"user","text":"Buy 10`;
  damaged = await startApplication({
    beforeStart: (home) => {
      const state = join(home, ".brisal-desktop", "state");
      mkdirSync(state, { recursive: true, mode: 0o700 });
      writeFileSync(join(state, "conversations.json"), cut, { mode: 0o600 });
      writeFileSync(join(state, "chat-notifications.json"), "tru", { mode: 0o600 });
      // Temporaries of writes that a crash cut short, beside files of other names.
      mkdirSync(join(home, ".brisal-desktop", "automation-runs"), { mode: 0o700 });
      for (const name of [...leftovers, ...notLeftovers])
        writeFileSync(join(home, ".brisal-desktop", name), "x", { mode: 0o600 });
    },
  });
  const state = join(damaged.home, ".brisal-desktop", "state");
  const until = (body, what, ...args) => waitInPage(damaged.driver, 400, body, what, ...args);
  installStandIns(damaged);
  await onboard(damaged);
  const present = (name) => existsSync(join(damaged.home, ".brisal-desktop", name));
  assert.deepEqual(leftovers.filter(present), []);
  assert.deepEqual(notLeftovers.filter(present), notLeftovers);

  const kept = readdirSync(state).filter((name) => name.includes(".unreadable-")).sort();
  assert.equal(kept.length, 2);
  const keptConversations = kept.find((name) => name.startsWith("conversations.unreadable-"));
  assert.equal(readFileSync(join(state, keptConversations), "utf8"), cut);
  const notice = await until(`return document.querySelector("[data-testid=save-notice]")?.textContent`, "the notice");
  assert.equal(
    notice,
    `Conversations couldn’t be read. The unreadable file is kept as ${join(state, keptConversations)}. ` +
      "What you change from now on is saved.",
  );

  // A conversation and the notification setting, changed now, are saved and come back when the page loads again.
  await until(`return document.querySelector("[data-testid=composer-field]")`, "the chat");
  await inPage(damaged.driver, typeAndSend, "Remember the weekly plan");
  await until(
    `return document.querySelector("[data-testid=message-assistant]")?.dataset.status === "complete"`,
    "the answer",
  );
  await inPage(damaged.driver, `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Settings").click();`);
  const switchOn = `const toggle = document.querySelector("button[role=switch][aria-label='Conversation notifications']");
     return toggle?.getAttribute("aria-checked") === "true";`;
  await until(
    `document.querySelector("button[role=switch][aria-label='Conversation notifications'][aria-checked=false]")?.click();
     ${switchOn}`,
    "notifications on",
  );
  const saved = () => {
    try {
      const list = JSON.parse(readFileSync(join(state, "conversations.json"), "utf8"));
      const answered = list.some((c) => c.messages.some((m) => m.role === "assistant" && m.status === "complete"));
      return answered && readFileSync(join(state, "chat-notifications.json"), "utf8") === "true";
    } catch {
      return false;
    }
  };
  for (let tries = 0; tries < 200 && !saved(); tries++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(saved(), "the new conversation and the setting are stored");
  assert.equal(readFileSync(join(state, keptConversations), "utf8"), cut);

  await damaged.driver.navigate().refresh();
  await until(`return document.querySelector("[data-testid=app-shell]")`, "the shell again");
  await until(
    `return [...document.querySelectorAll("[data-testid=message-user]")].some((m) => m.textContent.includes("Remember the weekly plan"))`,
    "the saved conversation",
  );
  assert.equal(await inPage(damaged.driver, `return document.querySelector("[data-testid=save-notice]")`), null);
  await inPage(damaged.driver, `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Settings").click();`);
  await until(switchOn, "the notification setting as saved");
});
