import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["tests/unit/**/*.test.{ts,tsx}", "src/**/*.test.{ts,tsx}"],
      restoreMocks: true,
      // Caps against a hang, not expectations of speed: a test that renders the kit's primitives in
      // jsdom took over 20 s on a machine running several suites at once, and once one test was
      // torn down mid-render its leftovers hid the page from every later test in the file.
      testTimeout: 120_000,
      hookTimeout: 120_000,
      setupFiles: ["tests/unit/setup.ts"],
      unstubGlobals: true,
    },
  }),
);
