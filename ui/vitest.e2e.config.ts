import { defineConfig } from "vitest/config";

// Every test starts its own headless core on a free port and its own browser, so files may run
// side by side; the timeouts cover a cold Chromium start on a loaded machine.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    // Test takes are made with FFmpeg once per run and shared by every file.
    globalSetup: ["tests/e2e/globalSetup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
    // What a test polls for (a page change, a file on disk) can take seconds on a loaded machine;
    // the one-second default made such waits fail there although nothing was wrong.
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: true,
  },
});
