// The media-recorder engine: the cameras are composed on a hidden canvas of the main thread at a
// constant rate and that canvas's stream is recorded. It records at the canvas size whatever the
// resolution, codec, hardware and bit-rate settings say, and reports no encoder figures.
import { bindLastBitmapCache } from "../video/bitmapCache";
import {
  newCameraSlot,
  releaseCameraSlot,
  type BindFrames,
  type CameraSlot,
  type Recorder,
  type RecorderFailure,
} from "./recorder";
import { finishSilenceLimitMs } from "./RecorderController";
import type { WorkerToMainDiagnostic, WorkerToMainStatus } from "./recorderMessages";

export const MEDIA_RECORDER_MIME_TYPES = [
  "video/webm;codecs=vp9",
  "video/webm;codecs=h264",
  "video/webm;codecs=vp8",
  "video/webm",
] as const;

const PIECE_MS = 1000;

// How long a stop may go without a sign from the media recorder before the take is given up.
// Its pieces are handed over as they are recorded, so a stop has only the last second to
// deliver: the file's size adds nothing to the wait.
const FINISH_SILENCE_MS = finishSilenceLimitMs(0);

export interface CompositionCanvas {
  width: number;
  height: number;
  getContext(
    kind: "2d",
    options: CanvasRenderingContext2DSettings,
  ): Pick<CanvasRenderingContext2D, "fillStyle" | "fillRect" | "drawImage"> | null;
  captureStream(frameRate: number): MediaStream;
}

export interface MediaRecorderFactory {
  isTypeSupported(type: string): boolean;
  new (stream: MediaStream, options: MediaRecorderOptions): MediaRecorder;
}

export interface RecorderControllerMROptions {
  width: number;
  height: number;
  fps: number;
  createCanvas?: () => CompositionCanvas;
  mediaRecorder?: MediaRecorderFactory;
  bindFrames?: BindFrames;
}

function defaultCanvas(): CompositionCanvas {
  return document.createElement("canvas");
}

export function chooseMediaRecorderMimeType(
  isTypeSupported: (type: string) => boolean,
): string | null {
  return MEDIA_RECORDER_MIME_TYPES.find((type) => isTypeSupported(type)) ?? null;
}

export class RecorderControllerMR implements Recorder {
  readonly engine = "mediarecorder" as const;
  onChunk: ((blob: Blob, unfinished?: boolean) => void) | null = null;
  onStatus: ((status: WorkerToMainStatus) => void) | null = null;
  onDiagnostic: ((diagnostic: WorkerToMainDiagnostic) => void) | null = null;
  onFailure: ((failure: RecorderFailure) => void) | null = null;

  private readonly canvas: CompositionCanvas;
  private readonly context: ReturnType<CompositionCanvas["getContext"]>;
  private readonly stream: MediaStream;
  private readonly MediaRecorderImpl: MediaRecorderFactory;
  private readonly bindFrames: BindFrames;
  private readonly frameMs: number;
  private recorder: MediaRecorder | null = null;
  private pieces: Blob[] = [];
  private slots: CameraSlot[] = [];
  private running = false;
  private nextDeadline = 0;
  private drawTimer: ReturnType<typeof setTimeout> | null = null;
  // From a stop until the recorder's "stop" event: its time left to say something.
  private finishTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly options: RecorderControllerMROptions) {
    this.canvas = (options.createCanvas ?? defaultCanvas)();
    this.canvas.width = options.width;
    this.canvas.height = options.height;
    this.context = this.canvas.getContext("2d", { alpha: false });
    this.stream = this.canvas.captureStream(options.fps);
    this.MediaRecorderImpl = options.mediaRecorder ?? MediaRecorder;
    this.bindFrames = options.bindFrames ?? bindLastBitmapCache;
    this.frameMs = 1000 / options.fps;
  }

  addCamera(id: string, video: HTMLVideoElement, x: number, y: number, w: number, h: number) {
    this.slots.push(newCameraSlot(id, video, x, y, w, h));
  }

  async init(): Promise<void> {
    const mimeType = chooseMediaRecorderMimeType((type) =>
      this.MediaRecorderImpl.isTypeSupported(type),
    );
    const videoBitsPerSecond = this.options.fps === 60 ? 10_000_000 : 5_000_000;
    const recorder = new this.MediaRecorderImpl(
      this.stream,
      mimeType ? { mimeType, videoBitsPerSecond } : { videoBitsPerSecond },
    );
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) this.pieces.push(event.data);
      // A piece while a stop is open shows that the recorder is still at work on it.
      if (this.finishTimer !== null) this.awaitFinishing();
    };
    recorder.onstop = () => {
      this.stopFinishWatch();
      const blob = new Blob(this.pieces, { type: recorder.mimeType });
      this.pieces = [];
      this.onChunk?.(blob);
    };
    this.recorder = recorder;

    for (const slot of this.slots) {
      slot.release = this.bindFrames(slot.video, (bitmap) => {
        // The canvas is redrawn from the slot at every frame, so only the newest picture counts.
        slot.pending?.close();
        slot.pending = bitmap;
      });
    }
    console.log(
      `[RecorderControllerMR] Initialized with ${this.slots.length} cameras @ ${this.options.fps}fps (${mimeType ?? "default"})`,
    );
  }

  start(): void {
    if (!this.recorder) throw new Error("Recorder not initialized");
    this.recorder.start(PIECE_MS);
    this.running = true;
    this.nextDeadline = performance.now() + this.frameMs;
    this.draw();
    console.log("[RecorderControllerMR] Recording started");
  }

  /** The take ends with its file, or with `onFailure` when the recorder never closes it. */
  stop(): void {
    this.running = false;
    this.cancelDraw();
    if (!this.recorder) throw new Error("Recorder not initialized");
    this.recorder.stop();
    this.awaitFinishing();
    console.log("[RecorderControllerMR] Recording stopped");
  }

  requestStatus(): void {}

  destroy(): void {
    this.running = false;
    this.cancelDraw();
    this.stopFinishWatch();
    for (const slot of this.slots) releaseCameraSlot(slot);
    this.slots = [];
    if (this.recorder) {
      // A take still running ends with its tracks; nobody is left to take its file.
      this.recorder.ondataavailable = null;
      this.recorder.onstop = null;
      this.recorder = null;
    }
    this.pieces = [];
    for (const track of this.stream.getTracks()) track.stop();
    console.log("[RecorderControllerMR] Destroyed");
  }

  /** Counts the recorder's silence anew from now. */
  private awaitFinishing(): void {
    this.stopFinishWatch();
    this.finishTimer = setTimeout(() => this.giveUpFinishing(), FINISH_SILENCE_MS);
  }

  private stopFinishWatch(): void {
    if (this.finishTimer !== null) clearTimeout(this.finishTimer);
    this.finishTimer = null;
  }

  /**
   * The pieces recorded up to the silence are the take's file, short of what the recorder still
   * held; the recorder is done for, and whatever it sends later is not a second file.
   */
  private giveUpFinishing(): void {
    this.finishTimer = null;
    const recorder = this.recorder;
    if (!recorder) return;
    recorder.ondataavailable = null;
    recorder.onstop = null;
    const pieces = this.pieces;
    this.pieces = [];
    if (pieces.length > 0) this.onChunk?.(new Blob(pieces, { type: recorder.mimeType }), true);
    const message = `Media recorder said nothing for ${FINISH_SILENCE_MS} ms while finishing a take`;
    console.error(`[RecorderControllerMR] ${message}`);
    this.onFailure?.({ kind: "gone", message });
  }

  private cancelDraw(): void {
    if (this.drawTimer !== null) clearTimeout(this.drawTimer);
    this.drawTimer = null;
  }

  private draw = (): void => {
    this.drawTimer = null;
    if (!this.running) return;
    const now = performance.now();
    if (now >= this.nextDeadline) {
      this.compose();
      this.nextDeadline += this.frameMs;
      // Far behind (a busy main thread), the clock restarts from now instead of drawing a burst
      // of identical frames to catch up.
      if (now - this.nextDeadline > 2 * this.frameMs) this.nextDeadline = now + this.frameMs;
    }
    this.drawTimer = setTimeout(this.draw, 0);
  };

  private compose(): void {
    const context = this.context;
    if (!context) return;
    context.fillStyle = "#000";
    context.fillRect(0, 0, this.options.width, this.options.height);
    for (const slot of this.slots) {
      if (slot.pending) context.drawImage(slot.pending, slot.x, slot.y, slot.w, slot.h);
    }
  }
}
