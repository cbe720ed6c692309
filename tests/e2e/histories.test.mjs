// The agents' stored conversations end to end: files written into the home are listed, searched and reopened
// through the real page bridge, and found from the palette in the real window.
import assert from "node:assert/strict";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { inPage, pressKeys, startApplication, waitInPage } from "./harness.mjs";
import { installStandIns, onboard } from "./onboard.mjs";

let app;

const WEEKLY_PLAN = "Then follow the weekly rebalance plan we agreed on.";

const line = (value) => JSON.stringify(value) + "\n";

function writeHistories(home) {
  const workspace = join(home, ".brisal-desktop", "workspace");
  const projects = join(home, ".brisal-desktop", "claude-home", "projects", workspace.replace(/[/.]/g, "-"));
  mkdirSync(projects, { recursive: true });
  const claude = join(projects, "claude-session-1.jsonl");
  writeFileSync(
    claude,
    line({ type: "user", message: { content: "Rebalance my portfolio \u2014 caf\u00e9 budget" } }) +
      line({
        type: "assistant",
        message: {
          content: [
            { type: "thinking", thinking: "Check balances first" },
            { type: "text", text: "Done: moved 10 USDC." },
            { type: "tool_use", id: "tool-1", name: "Bash", input: { command: "brisal portfolio show" } },
          ],
        },
      }),
  );
  utimesSync(claude, 2000, 2000);

  // An answer whose phrase comes after more words than a snippet holds.
  const planned = join(projects, "claude-session-2.jsonl");
  writeFileSync(
    planned,
    line({ type: "user", message: { content: "Plan my week" } }) +
      line({
        type: "assistant",
        message: {
          content: [{ type: "text", text: `${"Here is what I would do first. ".repeat(6)}${WEEKLY_PLAN}` }],
        },
      }),
  );
  utimesSync(planned, 500, 500);

  const sessions = join(home, ".codex", "sessions", "2026", "12", "13");
  mkdirSync(sessions, { recursive: true });
  const codex = join(sessions, "rollout-1.jsonl");
  writeFileSync(
    codex,
    line({ type: "session_meta", payload: { id: "codex-session-1", cwd: workspace } }) +
      line({ type: "response_item", payload: { type: "message", role: "user", content: "List my automations" } }) +
      line({
        type: "response_item",
        payload: { type: "message", role: "assistant", content: [{ type: "output_text", text: "You have none." }] },
      }),
  );
  utimesSync(codex, 1000, 1000);
}

before(async () => {
  app = await startApplication();
  writeHistories(app.home);
});

after(async () => {
  await app?.stop();
});

test("stored sessions are listed, searched and loaded through the bridge", async () => {
  const seen = await inPage(
    app.driver,
    `const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e }));
     const invoke = (name, args) => outcome(window.__IPC__.invoke(name, args));
     return {
       list: await invoke("list_native_sessions"),
       search: await invoke("search_native_sessions", { query: "  CAF\u00c9 " }),
       tool: await invoke("search_native_sessions", { query: "portfolio show" }),
       short: await invoke("search_native_sessions", { query: "x" }),
       claude: await invoke("load_native_session", { backend: "claude", id: "claude-session-1" }),
       codex: await invoke("load_native_session", { backend: "codex", id: "codex-session-1" }),
       invalid: await invoke("load_native_session", { backend: "claude", id: "../x" }),
       skills: await invoke("list_skills"),
     };`,
  );

  assert.deepEqual(seen.list, {
    ok: [
      {
        id: "claude-session-1",
        title: "Rebalance my portfolio \u2014 caf\u00e9 budget",
        backend: "claude",
        updatedAt: 2000000,
        messageCount: 2,
      },
      { id: "codex-session-1", title: "List my automations", backend: "codex", updatedAt: 1000000, messageCount: 2 },
      { id: "claude-session-2", title: "Plan my week", backend: "claude", updatedAt: 500000, messageCount: 2 },
    ],
  });
  assert.deepEqual(seen.search, {
    ok: [{ ...seen.list.ok[0], snippet: "Rebalance my portfolio \u2014 caf\u00e9 budget", role: "user" }],
  });
  assert.deepEqual(seen.tool.ok.map((hit) => [hit.id, hit.role, hit.snippet]), [
    ["claude-session-1", "tool", "brisal portfolio show"],
  ]);
  assert.deepEqual(seen.short, { ok: [] });
  assert.deepEqual(seen.claude, {
    ok: [
      { role: "user", text: "Rebalance my portfolio \u2014 caf\u00e9 budget" },
      {
        role: "assistant",
        text: "Done: moved 10 USDC.",
        parts: [
          { id: "claude-thinking-1-0", kind: "thinking", text: "Check balances first" },
          { id: "tool-1", kind: "tool", text: "brisal portfolio show" },
        ],
      },
    ],
  });
  assert.deepEqual(seen.codex, {
    ok: [
      { role: "user", text: "List my automations" },
      { role: "assistant", text: "You have none." },
    ],
  });
  assert.deepEqual(seen.invalid, { error: "invalid session id" });
  assert.deepEqual(
    seen.skills.ok.map((skill) => [skill.name, skill.source]),
    [
      ["brisal", "core"],
      ["brisal-automations", "core"],
      ["brisal-settings", "core"],
    ],
  );
});

test("the palette offers a session the history search found for a phrase, with the words around it", async () => {
  installStandIns(app);
  await onboard(app);
  pressKeys(app, "ctrl+k");
  await waitInPage(app.driver, 200, `return document.activeElement?.getAttribute("aria-label") === "Search"`, "the palette");
  await app.driver.actions().sendKeys("weekly rebalance").perform();
  const found = await waitInPage(
    app.driver,
    200,
    `return [...document.querySelectorAll("[data-testid=palette-item]")]
       .map((item) => ({ label: item.querySelector("strong")?.textContent, detail: item.querySelector("small")?.textContent }))
       .find((item) => item.label === "Plan my week") ?? null;`,
    "the found session in the palette",
  );
  assert.match(found.detail, /weekly rebalance plan/);
});
