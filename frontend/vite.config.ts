/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The development server sends the development builds' content security policy, so that a page change the
// policy would block shows up while developing too.
const developmentPolicy = readFileSync(new URL("./development-content-policy.txt", import.meta.url), "utf8").trim();

// Tests that read local wall-clock times run in one fixed zone.
process.env.TZ = "America/New_York";

export default defineConfig({
  base: "/",
  // JSX through the bundler's own transform (automatic runtime); no fast-refresh preamble, which the
  // page's policy would block as inline script.
  oxc: { jsx: { runtime: "automatic", importSource: "react" } },
  server: { port: 1420, strictPort: true, headers: { "Content-Security-Policy": developmentPolicy } },
  resolve: {
    // The entity decoder's browser build needs a document, which the Markdown parser's worker lacks; the page and
    // the worker both take the one built on the entity table, so they decode alike.
    alias: [
      {
        find: /^decode-named-character-reference$/,
        replacement: fileURLToPath(
          new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url),
        ),
      },
      // The parser's batched event edits, rewritten so that a long text's parse grows with its length.
      {
        find: /^micromark-util-edit-map$/,
        replacement: fileURLToPath(new URL("./src/markdown/eventEdits.ts", import.meta.url)),
      },
    ],
  },
  // The Markdown parser's worker is a module of its own, loaded from the page's origin.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    // A limit here only stops a test that hangs: speed is measured by the benchmarks. A test that draws a view in
    // jsdom takes a second or two alone and ten times that on two busy cores, where the default 5 s failed tests
    // that were right; one that loads a view on demand took over 60 s on two cores of a crowded machine.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    include: ["src/**/*.test.{ts,tsx}"],
    // Vitest runs one file at a time on two cores (a worker per core but one); the Markdown differential test alone
    // takes most of the run, so a second worker takes the other files beside it.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    restoreMocks: true,
    // The parser goes through the bundler, as in the page, so that its aliases apply in tests too.
    server: { deps: { inline: [/micromark/] } },
  },
});
