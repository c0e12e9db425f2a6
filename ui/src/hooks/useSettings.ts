// The interface's copy of the settings record. A change shows at once and is then written; when
// the write fails the record is read again, so the screen snaps back to what is really stored.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  DEFAULT_SETTINGS,
  isSettingKey,
  isValidSettingValue,
  validateSettings,
  type AppSettings,
  type SettingKey,
} from "../lib/appSettings";
import { invoke } from "../lib/nativeInvoke";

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
  /** The actions again as one object, the same for the life of the instance, to hand on. */
  actions: SettingsActions;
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

  // One object for the life of the instance: every action goes through `updateSetting`, which
  // reads nothing from the render.
  const actions = useMemo((): SettingsActions => {
    const updateSetting = async <K extends SettingKey>(
      key: K,
      value: AppSettings[K],
    ): Promise<boolean> => {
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
    };
    // For the setters whose callers may pass anything: a value outside the setting's choices is
    // not sent, and the warning says what each one expects.
    const updateChecked = <K extends SettingKey>(key: K, value: unknown, warning: string) => {
      if (isValidSettingValue(key, value)) return updateSetting(key, value);
      console.warn(`[SETTINGS] ${warning}`);
      return Promise.resolve(false);
    };
    return {
      updateSetting,
      updateAutoplayVideoOnPreview: (enabled) => updateSetting("autoplayVideoOnPreview", enabled),
      updateDefaultPlaybackSpeed: (speed) =>
        updateChecked(
          "defaultPlaybackSpeed",
          speed,
          `Invalid playback speed: ${speed}, using default`,
        ),
      updateFrameRate: (frameRate) =>
        updateChecked(
          "frameRate",
          frameRate,
          `Invalid frame rate: ${frameRate}, expected 30 or 60`,
        ),
      updateVideoQuality: (quality) =>
        updateChecked(
          "videoQuality",
          quality,
          `Invalid video quality: ${quality}, expected low, medium, or high`,
        ),
      updateTelemetryEnabled: (enabled) => updateSetting("telemetryEnabled", enabled),
      updateDiagnosticsModalShown: (shown) => updateSetting("diagnosticsModalShown", shown),
    };
  }, []);

  return { ...settings, settings, isLoading, actions, ...actions };
}
