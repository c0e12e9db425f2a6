import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import { WAIT_MS } from "./tests/e2e/waits";

// Every test starts its own headless core on a free port and its own browser, so files may run
// side by side; the timeouts cover a cold Chromium start and several waits in a row on a loaded
// two-core machine, where the files running beside each other share the two cores.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    // Test takes are made with FFmpeg once per run and shared by every file.
    globalSetup: ["tests/e2e/globalSetup.ts"],
    testTimeout: 300_000,
    hookTimeout: 300_000,
    teardownTimeout: 60_000,
    // What a test polls for (a page change, a file on disk) can take many seconds on a loaded
    // machine; the one-second default made such waits fail there although nothing was wrong.
    expect: { poll: { timeout: WAIT_MS } },
    fileParallelism: true,
    // A file drives a browser whose pages decode and encode video, which keeps more than one core
    // busy: one file for every two cores, so that the suite does not load the machine many times
    // over by itself (seven files at once put an eight-core machine at a load of 17-30).
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
  },
});
