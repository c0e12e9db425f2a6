// The application-wide settings instance. It also tells analytics what the user chose: the
// settings summary for error reports, and opt-in or opt-out from `telemetryEnabled`.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useSettings, type SettingsActions } from "../hooks/useSettings";
import {
  isAnalyticsLoaded,
  onAnalyticsLoaded,
  optInAnalytics,
  optOutAnalytics,
} from "../lib/analytics";
import { updatePostHogSettings } from "../lib/analyticsContext";
import type { AppSettings } from "../lib/appSettings";

export interface SettingsContextValue extends SettingsActions {
  /** A new object only when one of the values changes, so pages may depend on it. */
  settings: AppSettings;
  isLoading: boolean;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);

export function SettingsProvider({ children }: { children: ReactNode }) {
  const { settings, isLoading, actions } = useSettings();
  const { telemetryEnabled } = settings;
  // The client loads after the first screen, often after the settings: the choice is applied
  // then.
  const analyticsLoaded = useSyncExternalStore(onAnalyticsLoaded, isAnalyticsLoaded);

  useEffect(() => {
    if (!isLoading) updatePostHogSettings(settings);
  }, [isLoading, settings]);

  useEffect(() => {
    if (isLoading) return;
    try {
      // Before the client is initialised (or with no key configured) there is nothing to switch.
      if (!analyticsLoaded) return;
      if (telemetryEnabled) {
        optInAnalytics();
        console.log("[SETTINGS] Telemetry enabled - opted in");
      } else {
        optOutAnalytics();
        console.log("[SETTINGS] Telemetry disabled - opted out");
      }
    } catch (error) {
      console.error("[SETTINGS] Failed to update PostHog opt-in/out:", error);
    }
  }, [isLoading, telemetryEnabled, analyticsLoaded]);

  const value = useMemo<SettingsContextValue>(
    () => ({ ...actions, settings, isLoading }),
    [actions, settings, isLoading],
  );

  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettingsContext(): SettingsContextValue {
  const context = useContext(SettingsContext);
  if (!context) throw new Error("useSettingsContext must be used within a SettingsProvider");
  return context;
}
