// Stored documents end to end: saved and loaded through the real page bridge, written privately.
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, startApplication } from "./harness.mjs";

let app;

before(async () => {
  app = await startApplication();
});

after(async () => {
  await app?.stop();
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
