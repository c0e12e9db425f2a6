import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { parseBuildSettings } from "./src/config/buildSettingsSchema";

// The native build reads the same file, so both halves agree on ports, origins and keys.
const settingsFile = fileURLToPath(
  new URL("../native/manifest/build_settings.json", import.meta.url),
);
const buildSettings = parseBuildSettings(JSON.parse(readFileSync(settingsFile, "utf8")));

export default defineConfig({
  plugins: [react()],
  define: {
    __BUILD_SETTINGS__: JSON.stringify(buildSettings),
  },
  server: {
    port: buildSettings.devServerPort,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The core serves the document under a policy without inline content or data: sources, so
    // every asset stays a file of its own.
    assetsInlineLimit: 0,
    // Chromium preloads modules natively; the polyfill would be dead code in the entry.
    modulePreload: { polyfill: false },
    sourcemap: true,
  },
});
