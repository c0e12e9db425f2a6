import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, type AppSettings } from "../../../src/lib/appSettings";
import { getSettingsAsync, useSettings } from "../../../src/hooks/useSettings";
import { installFakeBridge } from "../fakeBridge";

const onDisk: AppSettings = {
  ...DEFAULT_SETTINGS,
  frameRate: 30,
  videoQuality: "low",
  activeListId: "knee",
};

// A native side whose settings file the test controls, with one write failing on request.
function fakeSettingsCommands(
  options: { failWrite?: boolean; failReRead?: boolean; reRead?: unknown } = {},
) {
  const bridge = installFakeBridge();
  let reads = 0;
  bridge.core.invoke.mockImplementation(async (command) => {
    if (command === "get_settings") {
      reads += 1;
      if (reads === 1) return onDisk;
      if (options.failReRead) throw "Failed to get app data dir: gone";
      return options.reRead ?? onDisk;
    }
    if (command === "update_setting") {
      if (options.failWrite) throw "Failed to write settings file: disk full";
      return null;
    }
    throw `Command ${command} not allowed by ACL`;
  });
  return bridge;
}

const commands = (bridge: ReturnType<typeof installFakeBridge>) =>
  bridge.core.invoke.mock.calls.map(([command, args]) => [command, args ?? {}]);

beforeEach(() => {
  for (const level of ["log", "error", "warn", "info"] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});

async function loaded() {
  const hook = renderHook(() => useSettings());
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return hook;
}

describe("loading", () => {
  it("starts from the defaults and then shows the checked record", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockResolvedValue({ ...onDisk, frameRate: 45, defaultPlaybackSpeed: 1.1 });
    const hook = renderHook(() => useSettings());
    expect(hook.result.current).toMatchObject({ ...DEFAULT_SETTINGS, isLoading: true });
    await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
    expect(hook.result.current).toMatchObject({
      ...onDisk,
      frameRate: 60,
      defaultPlaybackSpeed: 1,
    });
    expect(bridge.core.invoke).toHaveBeenCalledTimes(1);
  });

  it("keeps the defaults when the read fails", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockRejectedValue("Failed to get app data dir: gone");
    const hook = await loaded();
    expect(hook.result.current).toMatchObject(DEFAULT_SETTINGS);
    expect(console.error).toHaveBeenCalledWith(
      "[SETTINGS] Failed to load settings:",
      "Failed to get app data dir: gone",
    );
  });
});

describe("a change", () => {
  it("shows at once and is written with the key and value as given", async () => {
    const bridge = fakeSettingsCommands();
    const hook = await loaded();
    let done!: Promise<boolean>;
    act(() => {
      done = hook.result.current.updateSetting("activeListId", null);
    });
    expect(hook.result.current.activeListId).toBeNull();
    await act(async () => {
      await expect(done).resolves.toBe(true);
    });
    expect(commands(bridge).at(-1)).toEqual([
      "update_setting",
      { key: "activeListId", value: null },
    ]);
    expect(hook.result.current.activeListId).toBeNull();
  });

  it("gives pages a new record object only when a value really changes", async () => {
    fakeSettingsCommands();
    const hook = await loaded();
    const shown = hook.result.current.settings;
    expect(shown).toEqual(onDisk);
    await act(() => hook.result.current.updateSetting("frameRate", onDisk.frameRate));
    expect(hook.result.current.settings).toBe(shown);
    await act(() => hook.result.current.updateSetting("frameRate", 60));
    expect(hook.result.current.settings).not.toBe(shown);
    expect(hook.result.current.settings).toEqual({ ...onDisk, frameRate: 60 });
  });

  it.each([
    ["the record read back", {}, { videoQuality: "low" }],
    [
      "the defaults when the read back fails too",
      { failReRead: true },
      { videoQuality: "medium", frameRate: DEFAULT_SETTINGS.frameRate },
    ],
    [
      "the read-back record checked like a load",
      { reRead: { ...onDisk, videoQuality: "ultra" } },
      { videoQuality: "medium" },
    ],
  ])("that fails to be written snaps back to %s", async (_case, options, expected) => {
    const bridge = fakeSettingsCommands({ failWrite: true, ...options });
    const hook = await loaded();
    let done!: Promise<boolean>;
    act(() => {
      done = hook.result.current.updateSetting("videoQuality", "high");
    });
    expect(hook.result.current.videoQuality).toBe("high");
    await act(async () => {
      await expect(done).resolves.toBe(false);
    });
    expect(hook.result.current).toMatchObject(expected);
    expect(commands(bridge).map(([command]) => command)).toEqual([
      "get_settings",
      "update_setting",
      "get_settings",
    ]);
    expect(console.error).toHaveBeenCalledWith(
      "[SETTINGS] Failed to update videoQuality:",
      "Failed to write settings file: disk full",
    );
  });

  it("to a key that does not exist writes nothing and re-reads", async () => {
    const bridge = fakeSettingsCommands();
    const hook = await loaded();
    await act(() => hook.result.current.updateSetting("theme" as never, "dark" as never));
    expect(commands(bridge).map(([command]) => command)).toEqual(["get_settings", "get_settings"]);
    expect(hook.result.current).not.toHaveProperty("theme");
    expect(String(vi.mocked(console.error).mock.calls.at(-1)?.[1])).toContain(
      "Unknown setting key: theme",
    );
  });

  it.each([
    ["updateFrameRate", 24, "[SETTINGS] Invalid frame rate: 24, expected 30 or 60"],
    ["updateDefaultPlaybackSpeed", 1.1, "[SETTINGS] Invalid playback speed: 1.1, using default"],
    [
      "updateVideoQuality",
      "ultra",
      "[SETTINGS] Invalid video quality: ultra, expected low, medium, or high",
    ],
  ] as const)("%s(%s) sends nothing, warns and answers false", async (action, value, warning) => {
    const bridge = fakeSettingsCommands();
    const hook = await loaded();
    const update = hook.result.current[action] as (value: unknown) => Promise<boolean>;
    await act(async () => expect(await update(value)).toBe(false));
    expect(console.warn).toHaveBeenCalledWith(warning);
    expect(commands(bridge).map(([command]) => command)).toEqual(["get_settings"]);
  });

  it.each([
    ["updateFrameRate", 60, "frameRate"],
    ["updateDefaultPlaybackSpeed", 2.5, "defaultPlaybackSpeed"],
    ["updateVideoQuality", "high", "videoQuality"],
    ["updateAutoplayVideoOnPreview", false, "autoplayVideoOnPreview"],
  ] as const)("%s(%s) writes %s", async (action, value, key) => {
    const bridge = fakeSettingsCommands();
    const hook = await loaded();
    const update = hook.result.current[action] as (value: unknown) => Promise<boolean>;
    await act(async () => expect(await update(value)).toBe(true));
    expect(commands(bridge).at(-1)).toEqual(["update_setting", { key, value }]);
  });

  it("of telemetry can be awaited", async () => {
    const bridge = fakeSettingsCommands();
    const hook = await loaded();
    await act(() => hook.result.current.updateTelemetryEnabled(true));
    expect(commands(bridge).at(-1)).toEqual([
      "update_setting",
      { key: "telemetryEnabled", value: true },
    ]);
    expect(hook.result.current.telemetryEnabled).toBe(true);
  });
});

describe("getSettingsAsync", () => {
  it("reads afresh and checks the values", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockResolvedValue({ ...onDisk, recordingResolution: "8k" });
    await expect(getSettingsAsync()).resolves.toEqual({ ...onDisk, recordingResolution: "auto" });
    await getSettingsAsync();
    expect(bridge.core.invoke).toHaveBeenCalledTimes(2);
  });

  it("gives the defaults and logs when the read fails", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockRejectedValue("Failed to get app data dir: gone");
    await expect(getSettingsAsync()).resolves.toEqual(DEFAULT_SETTINGS);
    expect(console.error).toHaveBeenCalledWith(
      "[SETTINGS] Failed to get settings:",
      "Failed to get app data dir: gone",
    );
  });
});
