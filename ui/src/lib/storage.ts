// The interface-only preferences kept in the page's local storage. Storage can be full, disabled
// or cleared under us; no read or write here ever throws.

export const STORAGE_KEYS = {
  BEEPER_MODE: "mendora_beeper_mode",
  CAMERA_SWAPPED: "mendora_camera_swapped",
  SELECTED_VIEW_ID: "mendora_selected_view_id",
  WEBRTC_STATS_ENABLED: "mendora_webrtc_stats_enabled",
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

export const BEEPER_MODES = ["off", "15s", "10s-5s"] as const;
export type BeeperMode = (typeof BEEPER_MODES)[number];

/** The stored text, or null when there is none or storage cannot be read. */
export function readStorage(key: StorageKey): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Returns whether the value was stored; a failure is logged unless `quiet`. */
export function writeStorage(key: StorageKey, value: string, quiet = false): boolean {
  return storeOrLog(key, value, quiet ? null : `[STORAGE] Failed to save ${key}:`);
}

// A preference whose failure is told under its own prefix; null keeps the failure quiet.
function storeOrLog(key: StorageKey, value: string, failureMessage: string | null): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch (error) {
    if (failureMessage !== null) console.error(failureMessage, error);
    return false;
  }
}

export function getBeeperMode(): BeeperMode {
  const stored = readStorage(STORAGE_KEYS.BEEPER_MODE);
  return (BEEPER_MODES as readonly (string | null)[]).includes(stored)
    ? (stored as BeeperMode)
    : "off";
}

export function setBeeperMode(mode: BeeperMode): void {
  storeOrLog(STORAGE_KEYS.BEEPER_MODE, mode, "[BEEPER] Failed to save mode to localStorage:");
}

export function getCameraSwapped(): boolean {
  return readStorage(STORAGE_KEYS.CAMERA_SWAPPED) === "true";
}

export function setCameraSwapped(swapped: boolean): void {
  storeOrLog(
    STORAGE_KEYS.CAMERA_SWAPPED,
    String(swapped),
    "[CAMERA_SWAP] Failed to save state to localStorage:",
  );
}

/** The active view preset id as stored; the presets decide what an unknown id means. */
export function getSelectedViewId(): string | null {
  return readStorage(STORAGE_KEYS.SELECTED_VIEW_ID);
}

export function setSelectedViewId(viewId: string): void {
  storeOrLog(
    STORAGE_KEYS.SELECTED_VIEW_ID,
    viewId,
    "[VIEW_PRESETS] Failed to save view to localStorage:",
  );
}

export function getWebrtcStatsEnabled(): boolean {
  return readStorage(STORAGE_KEYS.WEBRTC_STATS_ENABLED) === "true";
}

// A statistics overlay that forgets its state is not worth an error line.
export function setWebrtcStatsEnabled(enabled: boolean): void {
  writeStorage(STORAGE_KEYS.WEBRTC_STATS_ENABLED, String(enabled), true);
}
