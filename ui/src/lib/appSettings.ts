// The interface's copy of the user settings: its shape, its defaults and the checks every loaded
// record passes. The native side keeps any text it finds in the file; the interface never lets a
// value outside the sets below reach a screen or the recorder.
import { DEFAULT_PLAYBACK_SPEED, isValidPlaybackSpeed } from "./playbackSpeed";

export const VIDEO_QUALITIES = ["low", "medium", "high"] as const;
export const RECORDING_ENGINES = ["webcodecs", "mediarecorder"] as const;
export const RECORDING_CODECS = ["auto", "h264", "vp9"] as const;
export const RECORDING_RESOLUTIONS = ["auto", "1080p", "720p", "540p", "360p", "240p"] as const;
export const HARDWARE_ACCELERATIONS = [
  "no-preference",
  "prefer-hardware",
  "prefer-software",
] as const;
export const FRAME_RATES = [30, 60] as const;

export type VideoQuality = (typeof VIDEO_QUALITIES)[number];
export type RecordingEngine = (typeof RECORDING_ENGINES)[number];
export type RecordingCodec = (typeof RECORDING_CODECS)[number];
export type RecordingResolution = (typeof RECORDING_RESOLUTIONS)[number];
export type HardwareAcceleration = (typeof HARDWARE_ACCELERATIONS)[number];
export type FrameRate = (typeof FRAME_RATES)[number];

export interface AppSettings {
  autoplayVideoOnPreview: boolean;
  showVideoCountForToday: boolean;
  showPhysioBookmarks: boolean;
  defaultPlaybackSpeed: number;
  frameRate: number;
  videoQuality: VideoQuality;
  recordingEngine: RecordingEngine;
  recordingCodec: RecordingCodec;
  telemetryEnabled: boolean;
  diagnosticsModalShown: boolean;
  recordingResolution: RecordingResolution;
  hardwareAcceleration: HardwareAcceleration;
  recordingBitrateMbps: number;
  /** null stands for all exercises. */
  activeListId: string | null;
}

export type SettingKey = keyof AppSettings;

export const SETTING_KEYS: readonly SettingKey[] = [
  "autoplayVideoOnPreview",
  "showVideoCountForToday",
  "showPhysioBookmarks",
  "defaultPlaybackSpeed",
  "frameRate",
  "videoQuality",
  "recordingEngine",
  "recordingCodec",
  "telemetryEnabled",
  "diagnosticsModalShown",
  "recordingResolution",
  "hardwareAcceleration",
  "recordingBitrateMbps",
  "activeListId",
];

export function isSettingKey(key: unknown): key is SettingKey {
  return (SETTING_KEYS as readonly unknown[]).includes(key);
}

// Windows machines of the kind this runs on rarely sustain 60 fps encoding.
function defaultFrameRate(): FrameRate {
  const platform = typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
  return platform.startsWith("Win") ? 30 : 60;
}

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  autoplayVideoOnPreview: true,
  showVideoCountForToday: false,
  showPhysioBookmarks: false,
  defaultPlaybackSpeed: DEFAULT_PLAYBACK_SPEED,
  frameRate: defaultFrameRate(),
  videoQuality: "medium",
  recordingEngine: "webcodecs",
  recordingCodec: "auto",
  telemetryEnabled: false,
  diagnosticsModalShown: false,
  recordingResolution: "auto",
  hardwareAcceleration: "no-preference",
  recordingBitrateMbps: 0,
  activeListId: null,
});

const oneOf =
  <T>(values: readonly T[]) =>
  (value: unknown): value is T =>
    (values as readonly unknown[]).includes(value);

const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";

const CHECKS: { [K in SettingKey]: (value: unknown) => value is AppSettings[K] } = {
  autoplayVideoOnPreview: isBoolean,
  showVideoCountForToday: isBoolean,
  showPhysioBookmarks: isBoolean,
  defaultPlaybackSpeed: isValidPlaybackSpeed,
  frameRate: oneOf(FRAME_RATES),
  videoQuality: oneOf(VIDEO_QUALITIES),
  recordingEngine: oneOf(RECORDING_ENGINES),
  recordingCodec: oneOf(RECORDING_CODECS),
  telemetryEnabled: isBoolean,
  diagnosticsModalShown: isBoolean,
  recordingResolution: oneOf(RECORDING_RESOLUTIONS),
  hardwareAcceleration: oneOf(HARDWARE_ACCELERATIONS),
  recordingBitrateMbps: (value): value is number => typeof value === "number",
  activeListId: (value): value is string => typeof value === "string",
};

/** Whether the setting `key` may hold `value`: the same check every loaded record passes. */
export function isValidSettingValue<K extends SettingKey>(
  key: K,
  value: unknown,
): value is AppSettings[K] {
  return CHECKS[key](value);
}

/** Every key of `raw` that passes its check is kept; every other key takes its default. */
export function validateSettings(raw: unknown): AppSettings {
  const source: Record<string, unknown> =
    typeof raw === "object" && raw !== null && !Array.isArray(raw)
      ? (raw as Record<string, unknown>)
      : {};
  const checked: Record<string, unknown> = {};
  for (const key of SETTING_KEYS) {
    const value = source[key];
    checked[key] = CHECKS[key](value) ? value : DEFAULT_SETTINGS[key];
  }
  return checked as unknown as AppSettings;
}
