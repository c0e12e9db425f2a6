import type { BuildSettings } from "./buildSettingsSchema";

export type { BuildSettings } from "./buildSettingsSchema";

// Replaced at build time (vite.config.ts) by the checked contents of
// native/manifest/build_settings.json.
declare const __BUILD_SETTINGS__: BuildSettings;

export const buildSettings: Readonly<BuildSettings> = Object.freeze(__BUILD_SETTINGS__);
