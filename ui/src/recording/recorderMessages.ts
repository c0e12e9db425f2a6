// The messages between the recorder controller on the main thread and its worker. The worker
// handles them one at a time in arrival order; a bitmap travels transferred, never copied.

import type { HardwareAcceleration, RecordingResolution } from "../lib/appSettings";

/** The codec the encoder engine records with; the setting's "auto" is resolved before. */
export type RecordingCodec = "h264" | "vp9";

export interface RecorderInitMsg {
  type: "init";
  /** The logical layout canvas the rectangles are given on (1920 × 1080). */
  width: number;
  height: number;
  fps: number;
  /** Bits per second; absent: from the resolution ladder. */
  bitrate?: number;
  gopSeconds?: number;
  codec?: RecordingCodec;
  codecString?: string;
  resolution?: RecordingResolution;
  hardwareAcceleration?: HardwareAcceleration;
  /**
   * A Web Lock the worker takes before it reports the end of its set-up and holds for as long as
   * it lives, so the main thread learns at once when the worker has ended.
   */
  lifeline?: string;
}

export interface RecorderStartMsg {
  type: "start";
}

export interface RecorderStopMsg {
  type: "stop";
}

export interface RecorderVideoSource {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  bitmap: ImageBitmap | null;
}

export interface RecorderVideoSourceMsg {
  type: "sources";
  sources: RecorderVideoSource[];
}

export interface RecorderRequestStatusMsg {
  type: "requestStatus";
}

export type RecorderInMsg =
  | RecorderInitMsg
  | RecorderStartMsg
  | RecorderStopMsg
  | RecorderVideoSourceMsg
  | RecorderRequestStatusMsg;

export interface WorkerToMainStatus {
  framesProduced: number;
  framesEncoded: number;
  framesDropped: number;
  encodeQueueMax: number;
  /** Always 0: the encoder reports no per-frame time. */
  avgEncodeMs: number;
  actualFps: number;
  probeFps?: number;
  wallClockMs?: number;
  /** Present only on the closing status of a take. */
  videoDurationMs?: number;
  /**
   * Present only on the closing status of a take whose encoder failed part-way: its file holds
   * the video up to this point (milliseconds), all that was encoded before the failure.
   */
  cutShortAtMs?: number;
}

export type DiagnosticLevel = "info" | "warn" | "error";

export interface WorkerToMainDiagnostic {
  level: DiagnosticLevel;
  message: string;
}

export type RecorderOutMsg =
  | { type: "chunk"; blob: Blob }
  | ({ type: "status" } & WorkerToMainStatus)
  | ({ type: "diagnostic" } & WorkerToMainDiagnostic)
  /** The take's encoder could not be set up: the clock did not start and nothing is recorded. */
  | { type: "startFailed"; message: string }
  /**
   * A stop is being worked on (flush, mux, finalise): sent as it begins and then as the work
   * moves on, with the bytes of encoded video the file is being made of.
   */
  | { type: "finishing"; packetBytes: number };
