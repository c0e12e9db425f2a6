// The rules of the recording-performance snapshots: when the next one is due, which phase a
// recording is in, and the figures of the interface's frame loop and of the encoder.
import type { SystemPerformance } from "../lib/systemPerformance";
import type { WorkerToMainStatus } from "../recording/recorderMessages";
import { roundTo } from "./telemetryMath";

export const FIRST_SNAPSHOT_MS = 2_000;
export const FAST_INTERVAL_MS = 2_000;
export const SLOW_INTERVAL_MS = 10_000;
/** The first seconds of a take, when encoders and links settle, are watched closely. */
export const STARTUP_MS = 10_000;
/** How long a sign of strain keeps the snapshots coming fast. */
export const ADAPTIVE_MS = 20_000;
/** A frame later than this after the previous one counts as dropped. */
export const FRAME_GAP_MS = 50;
const HIGH_CPU_PERCENT = 80;
const LOW_UI_FPS = 20;

export type SnapshotPhase = "startup" | "adaptive" | "steady";

/** `deadline`: until when snapshots stay fast after a sign of strain (0: none). */
export function snapshotPhase(elapsedMs: number, now: number, deadline: number): SnapshotPhase {
  if (elapsedMs <= STARTUP_MS) return "startup";
  return now < deadline ? "adaptive" : "steady";
}

export function nextSnapshotDelay(elapsedMs: number, now: number, deadline: number): number {
  return snapshotPhase(elapsedMs, now, deadline) === "steady" ? SLOW_INTERVAL_MS : FAST_INTERVAL_MS;
}

export function showsStrain(cpuPercent: number | undefined, uiFps: number): boolean {
  return (cpuPercent ?? 0) > HIGH_CPU_PERCENT || (uiFps > 0 && uiFps < LOW_UI_FPS);
}

export interface FrameWindow {
  frames: number;
  dropped: number;
  maxGapMs: number;
  elapsedMs: number;
}

/**
 * Counts the display's frames between snapshots. The gap check needs the frame before, so the
 * first frame of a recording only counts; the frame before survives a window's end, so a gap
 * that spans two windows still counts.
 */
export class FrameCounter {
  private frames = 0;
  private dropped = 0;
  private maxGapMs = 0;
  private lastFrame: number | null = null;
  private windowStart: number;

  constructor(start: number) {
    this.windowStart = start;
  }

  frame(time: number): void {
    if (this.lastFrame !== null) {
      const gap = time - this.lastFrame;
      if (gap > FRAME_GAP_MS) this.dropped++;
      if (gap > this.maxGapMs) this.maxGapMs = gap;
    }
    this.lastFrame = time;
    this.frames++;
  }

  /** What the window since the last call (or the start) holds; a new window starts at `now`. */
  take(now: number): FrameWindow {
    const window = {
      frames: this.frames,
      dropped: this.dropped,
      maxGapMs: this.maxGapMs,
      elapsedMs: now - this.windowStart,
    };
    this.frames = 0;
    this.dropped = 0;
    this.maxGapMs = 0;
    this.windowStart = now;
    return window;
  }
}

/** Frames per second over the time the window actually lasted. */
export const uiFps = (window: FrameWindow) =>
  window.elapsedMs > 0 ? roundTo(window.frames / (window.elapsedMs / 1000), 1) : 0;

export function encoderProperties(status: WorkerToMainStatus): Record<string, number> {
  const wallClockMs = status.wallClockMs ?? 0;
  return {
    ...(wallClockMs > 0 && { enc_fps: roundTo(status.framesEncoded / (wallClockMs / 1000), 1) }),
    enc_frames_produced: status.framesProduced,
    enc_frames_encoded: status.framesEncoded,
    enc_frames_dropped: status.framesDropped,
    enc_queue_max: status.encodeQueueMax,
    enc_avg_encode_ms: roundTo(status.avgEncodeMs, 1),
  };
}

export interface SnapshotInput {
  elapsedMs: number;
  index: number;
  phase: SnapshotPhase;
  system: Partial<SystemPerformance> | null;
  window: FrameWindow;
  status: WorkerToMainStatus | null;
}

export function performanceSnapshotProperties(input: SnapshotInput): Record<string, string | number> {
  return {
    elapsed_seconds: roundTo(input.elapsedMs / 1000, 1),
    snapshot_index: input.index,
    phase: input.phase,
    ...input.system,
    ui_fps: uiFps(input.window),
    ui_dropped_frames: input.window.dropped,
    ui_max_gap_ms: roundTo(input.window.maxGapMs),
    ...(input.status && encoderProperties(input.status)),
  };
}
