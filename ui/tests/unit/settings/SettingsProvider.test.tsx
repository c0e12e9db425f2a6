import { act, cleanup, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const loadListeners = vi.hoisted(() => new Set<() => void>());
vi.mock("../../../src/lib/analytics", () => ({
  isAnalyticsLoaded: vi.fn(() => true),
  onAnalyticsLoaded: (listener: () => void) => {
    loadListeners.add(listener);
    return () => loadListeners.delete(listener);
  },
  optInAnalytics: vi.fn(),
  optOutAnalytics: vi.fn(),
}));
vi.mock("../../../src/lib/analyticsContext", () => ({ updatePostHogSettings: vi.fn() }));

import { isAnalyticsLoaded, optInAnalytics, optOutAnalytics } from "../../../src/lib/analytics";
import { updatePostHogSettings } from "../../../src/lib/analyticsContext";
import { DEFAULT_SETTINGS } from "../../../src/lib/appSettings";
import { SettingsProvider, useSettingsContext } from "../../../src/providers/SettingsProvider";
import { installFakeBridge } from "../fakeBridge";

const wrapper = ({ children }: { children: ReactNode }) => (
  <SettingsProvider>{children}</SettingsProvider>
);

function storedSettings(telemetryEnabled: boolean) {
  const bridge = installFakeBridge();
  bridge.core.invoke.mockImplementation(async (command) =>
    command === "get_settings" ? { ...DEFAULT_SETTINGS, telemetryEnabled } : null,
  );
  return bridge;
}

async function mounted() {
  const hook = renderHook(() => useSettingsContext(), { wrapper });
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return hook;
}

afterEach(cleanup);
beforeEach(() => {
  vi.clearAllMocks();
  for (const level of ["log", "error", "warn"] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
  vi.mocked(isAnalyticsLoaded).mockReturnValue(true);
});

describe("analytics consent", () => {
  it("opts in right after loading when the user has agreed, and out when that is switched off", async () => {
    storedSettings(true);
    const hook = await mounted();
    expect(optInAnalytics).toHaveBeenCalledTimes(1);
    expect(optOutAnalytics).not.toHaveBeenCalled();

    await act(() => hook.result.current.updateTelemetryEnabled(false));
    expect(optOutAnalytics).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith("[SETTINGS] Telemetry disabled - opted out");
  });

  it("opts out after loading when the user has not agreed, never before loading", async () => {
    const bridge = storedSettings(false);
    let finishLoad!: (value: unknown) => void;
    bridge.core.invoke.mockImplementationOnce(
      () => new Promise((resolve) => (finishLoad = resolve)),
    );
    const hook = renderHook(() => useSettingsContext(), { wrapper });
    expect(optOutAnalytics).not.toHaveBeenCalled();
    expect(updatePostHogSettings).not.toHaveBeenCalled();

    await act(async () => finishLoad({ ...DEFAULT_SETTINGS, telemetryEnabled: false }));
    await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
    expect(optOutAnalytics).toHaveBeenCalledTimes(1);
    expect(optInAnalytics).not.toHaveBeenCalled();
  });

  it("leaves a client that was never initialised alone", async () => {
    vi.mocked(isAnalyticsLoaded).mockReturnValue(false);
    storedSettings(true);
    await mounted();
    expect(optInAnalytics).not.toHaveBeenCalled();
    expect(optOutAnalytics).not.toHaveBeenCalled();
  });

  it("applies the choice when the client loads after the settings", async () => {
    vi.mocked(isAnalyticsLoaded).mockReturnValue(false);
    storedSettings(true);
    await mounted();
    expect(optInAnalytics).not.toHaveBeenCalled();

    vi.mocked(isAnalyticsLoaded).mockReturnValue(true);
    act(() => loadListeners.forEach((listener) => listener()));
    expect(optInAnalytics).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith("[SETTINGS] Telemetry enabled - opted in");
  });

  it("logs a failure to switch instead of breaking the tree", async () => {
    vi.mocked(optInAnalytics).mockImplementationOnce(() => {
      throw new Error("storage denied");
    });
    storedSettings(true);
    await mounted();
    expect(console.error).toHaveBeenCalledWith(
      "[SETTINGS] Failed to update PostHog opt-in/out:",
      expect.any(Error),
    );
  });
});

describe("the published settings", () => {
  it("are handed to the error reports after loading and after each change", async () => {
    storedSettings(false);
    const hook = await mounted();
    expect(updatePostHogSettings).toHaveBeenLastCalledWith(hook.result.current.settings);

    await act(() => hook.result.current.updateFrameRate(30));
    await waitFor(() =>
      expect(updatePostHogSettings).toHaveBeenLastCalledWith(
        expect.objectContaining({ frameRate: 30 }),
      ),
    );
  });

  it("keep their identity while no value changes", async () => {
    const bridge = storedSettings(false);
    const hook = await mounted();
    const before = hook.result.current.settings;
    // A failed write of the value already shown, reverted to the same record.
    bridge.core.invoke.mockImplementation(async (command) => {
      if (command === "update_setting") throw "Failed to write settings file: disk full";
      return { ...DEFAULT_SETTINGS, telemetryEnabled: false };
    });
    await act(() => hook.result.current.updateSetting("videoQuality", "medium"));
    expect(hook.result.current.settings).toBe(before);
  });

  it("cannot be read outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Reader() {
      useSettingsContext();
      return null;
    }
    expect(() => render(<Reader />)).toThrow(
      "useSettingsContext must be used within a SettingsProvider",
    );
  });
});
