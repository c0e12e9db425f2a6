// The interface's copy of the settings record. A change shows at once and is then written; when
// the write fails the record is read again, so the screen snaps back to what is really stored.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  DEFAULT_SETTINGS,
  FRAME_RATES,
  isSettingKey,
  validateSettings,
  VIDEO_QUALITIES,
  type AppSettings,
  type SettingKey,
  type VideoQuality,
} from "../lib/appSettings";
import { invoke } from "../lib/nativeInvoke";
import { isValidPlaybackSpeed } from "../lib/playbackSpeed";

export interface SettingsActions {
  /**
   * Never rejects; resolves once the write, or the revert after a failed write, is done: with
   * true when the value was written, false when it was refused and the record read back.
   */
  updateSetting<K extends SettingKey>(key: K, value: AppSettings[K]): Promise<boolean>;
  /** Like `updateSetting`; a value outside the setting's choices is not sent and gives false. */
  updateAutoplayVideoOnPreview(enabled: boolean): Promise<boolean>;
  updateDefaultPlaybackSpeed(speed: number): Promise<boolean>;
  updateFrameRate(frameRate: number): Promise<boolean>;
  updateVideoQuality(quality: string): Promise<boolean>;
  updateTelemetryEnabled(enabled: boolean): Promise<boolean>;
  updateDiagnosticsModalShown(shown: boolean): Promise<boolean>;
}

export type UseSettingsResult = AppSettings & {
  /** The record as one object: a new one only when one of the values changes. */
  settings: AppSettings;
  isLoading: boolean;
} & SettingsActions;

const defaults = (): AppSettings => ({ ...DEFAULT_SETTINGS });

// Keeps the record that is shown while no value differs, so pages may depend on its identity.
function unlessUnchanged(previous: AppSettings, next: AppSettings): AppSettings {
  const keys = Object.keys(next) as SettingKey[];
  const same =
    keys.length === Object.keys(previous).length &&
    keys.every((key) => Object.is(previous[key], next[key]));
  return same ? previous : next;
}

/** One checked read of the stored settings, for code outside the page tree. */
export async function getSettingsAsync(): Promise<AppSettings> {
  try {
    return validateSettings(await invoke("get_settings"));
  } catch (error) {
    console.error("[SETTINGS] Failed to get settings:", error);
    return defaults();
  }
}

export function useSettings(): UseSettingsResult {
  const [settings, setSettings] = useState<AppSettings>(defaults);
  const [isLoading, setIsLoading] = useState(true);

  // Once per instance, also under StrictMode's second mount of the same instance.
  const loadStarted = useRef(false);
  useEffect(() => {
    if (loadStarted.current) return;
    loadStarted.current = true;
    invoke("get_settings")
      .then((raw) => {
        const checked = validateSettings(raw);
        setSettings((previous) => unlessUnchanged(previous, checked));
        console.log("[SETTINGS] Loaded settings:", checked);
      })
      .catch((error: unknown) => {
        console.error("[SETTINGS] Failed to load settings:", error);
      })
      .finally(() => setIsLoading(false));
  }, []);

  const updateSetting = useCallback(
    async <K extends SettingKey>(key: K, value: AppSettings[K]): Promise<boolean> => {
      setSettings((previous) => unlessUnchanged(previous, { ...previous, [key]: value }));
      try {
        if (!isSettingKey(key)) throw new Error(`Unknown setting key: ${String(key)}`);
        await invoke("update_setting", { key, value });
        console.log(`[SETTINGS] Updated ${key} to:`, value);
        return true;
      } catch (error) {
        console.error(`[SETTINGS] Failed to update ${String(key)}:`, error);
        // What the file holds now is the truth; it passes the same checks as any loaded record.
        let stored: AppSettings;
        try {
          stored = validateSettings(await invoke("get_settings"));
        } catch {
          stored = defaults();
        }
        setSettings((previous) => unlessUnchanged(previous, stored));
        return false;
      }
    },
    [],
  );

  const updateAutoplayVideoOnPreview = useCallback(
    (enabled: boolean) => updateSetting("autoplayVideoOnPreview", enabled),
    [updateSetting],
  );

  const updateDefaultPlaybackSpeed = useCallback(
    (speed: number) => {
      if (!isValidPlaybackSpeed(speed)) {
        console.warn(`[SETTINGS] Invalid playback speed: ${speed}, using default`);
        return Promise.resolve(false);
      }
      return updateSetting("defaultPlaybackSpeed", speed);
    },
    [updateSetting],
  );

  const updateFrameRate = useCallback(
    (frameRate: number) => {
      if (!(FRAME_RATES as readonly number[]).includes(frameRate)) {
        console.warn(`[SETTINGS] Invalid frame rate: ${frameRate}, expected 30 or 60`);
        return Promise.resolve(false);
      }
      return updateSetting("frameRate", frameRate);
    },
    [updateSetting],
  );

  const updateVideoQuality = useCallback(
    (quality: string) => {
      if (!(VIDEO_QUALITIES as readonly string[]).includes(quality)) {
        console.warn(`[SETTINGS] Invalid video quality: ${quality}, expected low, medium, or high`);
        return Promise.resolve(false);
      }
      return updateSetting("videoQuality", quality as VideoQuality);
    },
    [updateSetting],
  );

  const updateTelemetryEnabled = useCallback(
    (enabled: boolean) => updateSetting("telemetryEnabled", enabled),
    [updateSetting],
  );

  const updateDiagnosticsModalShown = useCallback(
    (shown: boolean) => updateSetting("diagnosticsModalShown", shown),
    [updateSetting],
  );

  return {
    ...settings,
    settings,
    isLoading,
    updateSetting,
    updateAutoplayVideoOnPreview,
    updateDefaultPlaybackSpeed,
    updateFrameRate,
    updateVideoQuality,
    updateTelemetryEnabled,
    updateDiagnosticsModalShown,
  };
}
