import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["tests/unit/**/*.test.{ts,tsx}", "src/**/*.test.{ts,tsx}"],
      restoreMocks: true,
      // jsdom renders of the kit's primitives can take seconds on a small, busy machine.
      testTimeout: 20_000,
      setupFiles: ["tests/unit/setup.ts"],
      unstubGlobals: true,
    },
  }),
);
