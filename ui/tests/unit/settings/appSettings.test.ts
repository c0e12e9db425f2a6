import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, validateSettings } from "../../../src/lib/appSettings";

const stored = {
  autoplayVideoOnPreview: false,
  showVideoCountForToday: true,
  showPhysioBookmarks: true,
  defaultPlaybackSpeed: 1.5,
  frameRate: 30,
  videoQuality: "high",
  recordingEngine: "mediarecorder",
  recordingCodec: "vp9",
  telemetryEnabled: true,
  diagnosticsModalShown: true,
  recordingResolution: "720p",
  hardwareAcceleration: "prefer-software",
  recordingBitrateMbps: 12,
  activeListId: "knee-rehab",
};

describe("validateSettings", () => {
  it("keeps a record whose every value is allowed", () => {
    expect(validateSettings(stored)).toEqual(stored);
  });

  it.each([
    ["a speed off the list", { defaultPlaybackSpeed: 1.1 }, { defaultPlaybackSpeed: 1 }],
    ["a frame rate other than 30 or 60", { frameRate: 45 }, { frameRate: 60 }],
    ["a frame rate as text", { frameRate: "30" }, { frameRate: 60 }],
    ["an unknown quality", { videoQuality: "ultra" }, { videoQuality: "medium" }],
    ["an unknown engine", { recordingEngine: "ffmpeg" }, { recordingEngine: "webcodecs" }],
    ["an unknown codec", { recordingCodec: "av1" }, { recordingCodec: "auto" }],
    ["an unknown resolution", { recordingResolution: "4k" }, { recordingResolution: "auto" }],
    [
      "an unknown preference",
      { hardwareAcceleration: "gpu" },
      { hardwareAcceleration: "no-preference" },
    ],
    ["a flag as text", { telemetryEnabled: "true" }, { telemetryEnabled: false }],
    ["a flag as a number", { autoplayVideoOnPreview: 0 }, { autoplayVideoOnPreview: true }],
    ["a bit rate as text", { recordingBitrateMbps: "8" }, { recordingBitrateMbps: 0 }],
    ["any bit rate number", { recordingBitrateMbps: 7.5 }, { recordingBitrateMbps: 7.5 }],
    ["no active list", { activeListId: undefined }, { activeListId: null }],
    ["an active list that is not text", { activeListId: 3 }, { activeListId: null }],
  ])("replaces %s by the default", (_case, change, expected) => {
    const checked = validateSettings({ ...stored, ...change });
    expect(checked).toEqual({ ...stored, ...expected });
  });

  it.each([
    ["nothing", undefined],
    ["null", null],
    ["a list", [1, 2]],
    ["a text", "settings"],
  ])("gives the defaults for %s", (_case, raw) => {
    expect(validateSettings(raw)).toEqual(DEFAULT_SETTINGS);
  });

  it("drops keys it does not know", () => {
    expect(validateSettings({ ...stored, theme: "dark" })).not.toHaveProperty("theme");
  });
});
