import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";
import { parseBuildSettings } from "./src/config/buildSettingsSchema";

// The native build reads the same file, so both halves agree on ports, origins and keys. The run
// command hands both a copy made for this machine instead.
const settingsFile =
  process.env.QUORBIS_BUILD_SETTINGS_FILE ||
  fileURLToPath(new URL("../native/manifest/build_settings.json", import.meta.url));
const buildSettings = parseBuildSettings(JSON.parse(readFileSync(settingsFile, "utf8")));

const packageJson = JSON.parse(
  readFileSync(fileURLToPath(new URL("./package.json", import.meta.url)), "utf8"),
) as { version: string };

// The style sheet names the typeface files by fixed paths, so they keep their package names
// (no content hash) in a folder of their own; every other asset keeps Vite's hashed name. The core
// lets the browser keep whatever is under assets/ for good, so every name there must change with
// its bytes.
const FONT_FILE = /^inter-latin-\d00-normal\.woff2$/;

// Only a production build records when it was made; the Info dialog prints "dev" otherwise.
const buildTime: Plugin = {
  name: "quorbis-build-time",
  config: (_config, { command }) => ({
    define: {
      __BUILD_TIME__: JSON.stringify(command === "build" ? new Date().toISOString() : null),
    },
  }),
};

export default defineConfig({
  plugins: [react(), tailwindcss(), buildTime],
  define: {
    __BUILD_SETTINGS__: JSON.stringify(buildSettings),
    __APP_VERSION__: JSON.stringify(packageJson.version),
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
    // The interface ships as one module script by design; only a much larger one is news.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        assetFileNames: (asset) => {
          const name = asset.names[0] ?? "";
          if (FONT_FILE.test(name)) return "fonts/inter/[name][extname]";
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
});
