// Trim points and playhead steps of the review page. Every value set by a handle or a key keeps
// 0 <= start, start + gap <= end <= duration; a take shorter than the gap keeps end = duration,
// since a trim end past the end of the take would send the export past it too.

export const MIN_TRIM_GAP_S = 0.1;
/** A released handle is stored this long after the release; a later release replaces it. */
export const TRIM_SAVE_DELAY_MS = 500;
export const TRIM_FLASH_MS = 500;
/** One frame at 60 frames per second, whatever the take's own rate. */
export const FRAME_STEP_S = 1 / 60;
export const SHIFT_STEP_S = 0.5;

export interface TrimPair {
  trimStart: number;
  trimEnd: number;
}

/** A duration the page can use: a stream-written WebM reports Infinity (or 0) until probed. */
export function usableDuration(duration: number): number | null {
  return Number.isFinite(duration) && duration > 0 ? duration : null;
}

export function clampTrimStart(time: number, trimEnd: number): number {
  return Math.max(0, Math.min(time, trimEnd - MIN_TRIM_GAP_S));
}

export function clampTrimEnd(time: number, trimStart: number, duration: number): number {
  return Math.min(duration, Math.max(trimStart + MIN_TRIM_GAP_S, Math.min(time, duration)));
}

/** The pair as stored, with what is missing (or not a finite number) taken from the take. */
export function loadedTrim(
  stored: { trimStart: number | null; trimEnd: number | null } | null,
  duration: number,
): TrimPair {
  const start = stored?.trimStart;
  const end = stored?.trimEnd;
  return {
    trimStart: typeof start === "number" && Number.isFinite(start) ? start : 0,
    trimEnd: typeof end === "number" && Number.isFinite(end) ? end : duration,
  };
}

export interface SnapResult extends TrimPair {
  moved: "start" | "end";
}

/** Moves the handle nearer to the playhead onto it; a tie moves the end. */
export function snapTrimToPlayhead(playhead: number, pair: TrimPair, duration: number): SnapResult {
  if (Math.abs(playhead - pair.trimStart) < Math.abs(playhead - pair.trimEnd)) {
    return { ...pair, trimStart: clampTrimStart(playhead, pair.trimEnd), moved: "start" };
  }
  return { ...pair, trimEnd: clampTrimEnd(playhead, pair.trimStart, duration), moved: "end" };
}

/** The playhead after a step, kept within the take. */
export function stepPlayhead(current: number, delta: number, duration: number): number {
  return Math.max(0, Math.min(current + delta, duration));
}

/** The time under the pointer on a timeline `width` pixels wide starting at `left`. */
export function timeAtPointer(
  clientX: number,
  left: number,
  width: number,
  duration: number,
): number {
  if (width <= 0) return 0;
  const fraction = Math.max(0, Math.min((clientX - left) / width, 1));
  return fraction * duration;
}

/** A value as a percentage of the duration, for positions along a bar. */
export function percentOf(value: number, duration: number): number {
  if (!(duration > 0)) return 0;
  return Math.max(0, Math.min((value / duration) * 100, 100));
}

/** Rounded to one decimal of a second, as the analytics event carries it. */
export const roundTenth = (seconds: number): number => Math.round(seconds * 10) / 10;
