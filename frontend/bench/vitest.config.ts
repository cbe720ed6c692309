// Page benchmarks (not tests): cd frontend && npx vitest run --config bench/vitest.config.ts
import { defineConfig } from "vitest/config";

export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "react" } },
  test: {
    root: new URL("..", import.meta.url).pathname,
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["bench/**/*.bench.tsx"],
    testTimeout: 600_000,
  },
});
