// The page's action-link cases, run through the parser inside the real web view and its own URL parser.
import assert from "node:assert/strict";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startApplication } from "./harness.mjs";

// The zone the page's unit tests read local times in (frontend/vite.config.ts); the application inherits it.
const ZONE = "America/New_York";
process.env.TZ = ZONE;

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, "..", "..", "frontend");

// The parser, its cases and a runner as one self-contained script.
async function bundle() {
  const { build } = await import(pathToFileURL(join(frontend, "node_modules", "vite", "dist", "node", "index.js")).href);
  const result = await build({
    configFile: false,
    root: here,
    publicDir: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, "action_links.page.mjs"), formats: ["iife"], name: "actionLinkCases", fileName: "cases" },
    },
  });
  const [output] = Array.isArray(result) ? result : [result];
  return output.output[0].code;
}

// The part of `actual` that `shape` names, so that a comparison ignores other fields.
function pick(actual, shape) {
  if (shape === null || typeof shape !== "object" || actual === null || typeof actual !== "object") return actual;
  return Object.fromEntries(Object.keys(shape).map((key) => [key, pick(actual[key], shape[key])]));
}

let app;
let script;

before(async () => {
  script = await bundle();
  app = await startApplication();
});

after(async () => {
  await app?.stop();
});

test("the action-link cases hold in the page's engine", async (t) => {
  assert.equal(await app.driver.getCurrentUrl(), "brisal://localhost/");
  const { zone, cases } = JSON.parse(await app.driver.executeScript(`${script}\nreturn actionLinkCases.run();`));
  assert.equal(zone, ZONE);
  assert.ok(cases.length > 0);
  for (const { name, link, expect, expected, actual } of cases) {
    await t.test(name, () => {
      const message = `link: ${link.length > 200 ? `${link.slice(0, 200)}… (${link.length} units)` : link}`;
      if (expect === "accepted") assert.equal(actual !== undefined, expected, message);
      else if (expect === "match") assert.deepEqual(pick(actual, expected), expected, message);
      else assert.deepEqual(actual, expected, message);
    });
  }
});
