/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// Tests that read local wall-clock times run in one fixed zone.
process.env.TZ = "America/New_York";

export default defineConfig({
  base: "/",
  // JSX through the bundler's own transform (automatic runtime); no fast-refresh preamble, which the
  // page's policy would block as inline script.
  oxc: { jsx: { runtime: "automatic", importSource: "react" } },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
