// What the recording hook needs of a recorder engine, whichever of the two it is, and the pure
// rules for picking an engine and telling two recorder configurations apart.
import type { RecordingEngine } from "../lib/appSettings";
import type { VideoLayout } from "../utils/videoLayout";
import type { WorkerToMainDiagnostic, WorkerToMainStatus } from "./recorderMessages";
import type { bindLastBitmapCache } from "../video/bitmapCache";

/** The logical canvas both engines lay the cameras out on. */
export const RECORDING_CANVAS_WIDTH = 1920;
export const RECORDING_CANVAS_HEIGHT = 1080;

export type BindFrames = typeof bindLastBitmapCache;

/**
 * What a recorder can no longer do, told to its owner, who must then destroy it:
 * - "start": the take just started could not set up its encoder; nothing is being recorded.
 * - "gone": the recorder ended, or left a stop unanswered for too long; it will finish nothing
 *   more, and a take it has not closed gets nothing beyond what it has already delivered.
 */
export type RecorderFailure =
  | { kind: "start"; message: string }
  | { kind: "gone"; message: string };

export interface Recorder {
  readonly engine: RecordingEngine;
  /** Once per placed camera, before `init`; the rectangle is on the logical canvas. */
  addCamera(id: string, video: HTMLVideoElement, x: number, y: number, w: number, h: number): void;
  /** Rejects when the engine cannot be set up; the recorder must then be destroyed. */
  init(): Promise<void>;
  start(): void;
  /** Requests the stop; the file arrives later through `onChunk`. */
  stop(): void;
  destroy(): void;
  requestStatus(): void;
  /**
   * `unfinished`: the recorder gave up before it could close the file, which holds what it had
   * delivered; its `onFailure` follows.
   */
  onChunk: ((blob: Blob, unfinished?: boolean) => void) | null;
  /** The encoder engine only. */
  onStatus: ((status: WorkerToMainStatus) => void) | null;
  /** The encoder engine only. */
  onDiagnostic: ((diagnostic: WorkerToMainDiagnostic) => void) | null;
  onFailure: ((failure: RecorderFailure) => void) | null;
}

/** One placed camera of a recorder, fixed for the recorder's life. */
export interface CameraSlot {
  id: string;
  video: HTMLVideoElement;
  x: number;
  y: number;
  w: number;
  h: number;
  pending: ImageBitmap | null;
  release: (() => void) | null;
}

export function newCameraSlot(
  id: string,
  video: HTMLVideoElement,
  x: number,
  y: number,
  w: number,
  h: number,
): CameraSlot {
  return { id, video, x, y, w, h, pending: null, release: null };
}

/** Releases the slot's frame cache and closes the bitmap it still holds. */
export function releaseCameraSlot(slot: CameraSlot): void {
  slot.release?.();
  slot.release = null;
  slot.pending?.close();
  slot.pending = null;
}

/** The encoder engine needs the WebCodecs video encoder; without it the media recorder serves. */
export function effectiveRecordingEngine(setting: RecordingEngine): RecordingEngine {
  return setting === "webcodecs" && typeof VideoEncoder !== "undefined"
    ? "webcodecs"
    : "mediarecorder";
}

/** Each placed camera in order as "id:x,y,w,h" in whole pixels, so a swap of order differs. */
export function layoutSignature(layouts: readonly VideoLayout[]): string {
  return layouts
    .map(
      ({ uuid, x, y, width, height }) =>
        `${uuid}:${[x, y, width, height].map((value) => Math.round(value)).join(",")}`,
    )
    .join("|");
}

export interface RecorderConfig {
  engine: RecordingEngine;
  frameRate: number;
  recordingResolution: string;
  recordingCodec: string;
  hardwareAcceleration: string;
  recordingBitrateMbps: number;
  layout: string;
  layouts: readonly VideoLayout[];
}

/** Two recorders with the same key record the same picture the same way. */
export function recorderConfigKey(config: RecorderConfig): string {
  return [
    config.engine,
    config.frameRate,
    config.recordingResolution,
    config.recordingCodec,
    config.hardwareAcceleration,
    config.recordingBitrateMbps,
    config.layout,
    layoutSignature(config.layouts),
  ].join("|");
}
