// What error reports may carry besides the error: a short summary of the technical settings, and
// the logger's context with anything that looks like a credential taken out.
import type { AppSettings } from "./appSettings";

export interface SanitizedSettings {
  recording_engine: AppSettings["recordingEngine"];
  codec: "h264";
  frame_rate: number;
  video_quality: AppSettings["videoQuality"];
  autoplay: boolean;
  playback_speed: number;
}

let currentSettings: AppSettings | null = null;

/** Called by the settings provider after loading and after every change. */
export function updatePostHogSettings(settings: AppSettings): void {
  currentSettings = settings;
}

export function getSanitizedSettings(): SanitizedSettings | undefined {
  if (!currentSettings) return undefined;
  return {
    recording_engine: currentSettings.recordingEngine,
    // Reports are grouped by this label; the codec the encoder picked is in the recorder's lines.
    codec: "h264",
    frame_rate: currentSettings.frameRate,
    video_quality: currentSettings.videoQuality,
    autoplay: currentSettings.autoplayVideoOnPreview,
    playback_speed: currentSettings.defaultPlaybackSpeed,
  };
}

const SENSITIVE_KEY_PARTS = ["password", "token", "key", "secret", "auth"];

export function isSensitiveKey(key: string): boolean {
  const lower = key.toLowerCase();
  return SENSITIVE_KEY_PARTS.some((part) => lower.includes(part));
}

// Errors and dates are reported in their own form; anything else that is an object is walked,
// since a credential nested two levels down leaks just as well as one at the top.
function scrub(value: unknown, seen: WeakSet<object>): unknown {
  if (typeof value !== "object" || value === null) return value;
  if (value instanceof Error || value instanceof Date) return value;
  if (seen.has(value)) return "[Circular]";
  seen.add(value);
  try {
    if (Array.isArray(value)) return value.map((item) => scrub(item, seen));
    const copy: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      if (!isSensitiveKey(key)) copy[key] = scrub(item, seen);
    }
    return copy;
  } finally {
    // Only a value inside itself is circular; the same object twice side by side is not.
    seen.delete(value);
  }
}

/**
 * A copy of a logger's context fit for an error report: without `error` (reported as the
 * exception itself) and without any key, at any depth, whose name suggests a credential.
 */
export function sanitizeContext(
  context: Record<string, unknown> | undefined,
): Record<string, unknown> | undefined {
  if (!context) return undefined;
  const { error: _reportedSeparately, ...rest } = context;
  return scrub(rest, new WeakSet()) as Record<string, unknown>;
}
