// The encoder engine: a recorder worker composes, encodes and muxes; this side feeds it the
// cameras' newest bitmaps and relays what it reports.
import { getLogger } from "../lib/logger";
import { invoke } from "../lib/nativeInvoke";
import { bindLastBitmapCache } from "../video/bitmapCache";
import {
  newCameraSlot,
  releaseCameraSlot,
  type BindFrames,
  type CameraSlot,
  type Recorder,
} from "./recorder";
import type {
  RecorderInitMsg,
  RecorderInMsg,
  RecorderOutMsg,
  RecorderVideoSource,
  WorkerToMainDiagnostic,
  WorkerToMainStatus,
} from "./recorderMessages";

const workerLogger = getLogger("RECORDER_WORKER");

/** The part of a worker the controller uses, so tests can stand in for it. */
export interface RecorderWorkerPort {
  postMessage(message: RecorderInMsg, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<RecorderOutMsg>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

/** The worker's set-up as "init" carries it, and what tests put in place of the platform. */
export interface RecorderControllerOptions extends Omit<RecorderInitMsg, "type"> {
  createWorker?: () => RecorderWorkerPort;
  bindFrames?: BindFrames;
  /** How long the worker may take to report the end of its set-up (the probe included). */
  initTimeoutMs?: number;
}

// The probe encodes up to five rungs of ten frames each; on a loaded machine in software that
// takes seconds, but a worker that is silent this long has failed to set up its encoder.
const DEFAULT_INIT_TIMEOUT_MS = 15_000;

function defaultWorker(): RecorderWorkerPort {
  return new Worker(new URL("../workers/recorderWorker.ts", import.meta.url), { type: "module" });
}

function logToFile(level: string, message: string): void {
  // The wrapper has logged a failure already; a lost log line must not disturb the recording.
  invoke("log_to_file", { level, message }).catch(() => {});
}

interface PendingInit {
  resolve: () => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class RecorderController implements Recorder {
  readonly engine = "webcodecs" as const;
  onChunk: ((blob: Blob) => void) | null = null;
  onStatus: ((status: WorkerToMainStatus) => void) | null = null;
  onDiagnostic: ((diagnostic: WorkerToMainDiagnostic) => void) | null = null;

  private worker: RecorderWorkerPort | null = null;
  private slots: CameraSlot[] = [];
  private pumpTimer: ReturnType<typeof setTimeout> | null = null;
  private pendingInit: PendingInit | null = null;
  private readonly pumpIntervalMs: number;
  private readonly createWorker: () => RecorderWorkerPort;
  private readonly bindFrames: BindFrames;
  private readonly initTimeoutMs: number;

  constructor(private readonly options: RecorderControllerOptions) {
    this.pumpIntervalMs = Math.round(1000 / Math.max(1, Math.min(options.fps, 30)));
    this.createWorker = options.createWorker ?? defaultWorker;
    this.bindFrames = options.bindFrames ?? bindLastBitmapCache;
    this.initTimeoutMs = options.initTimeoutMs ?? DEFAULT_INIT_TIMEOUT_MS;
  }

  addCamera(id: string, video: HTMLVideoElement, x: number, y: number, w: number, h: number) {
    this.slots.push(newCameraSlot(id, video, x, y, w, h));
  }

  /**
   * Resolves once the worker has reported the end of its set-up. It rejects when the worker
   * reports an error first, fails, or stays silent past the time limit: the worker has no
   * failure message of its own for an encoder it could not set up.
   */
  async init(): Promise<void> {
    const worker = this.createWorker();
    this.worker = worker;
    worker.onmessage = (event) => this.handleMessage(event.data);
    worker.onerror = (event) => this.handleWorkerError(event);

    const { width, height, fps, bitrate, gopSeconds, codec, codecString } = this.options;
    const ready = new Promise<void>((resolve, reject) => {
      const timer = setTimeout(
        () =>
          this.failInit(
            new Error(`Recorder worker did not finish its set-up within ${this.initTimeoutMs} ms`),
          ),
        this.initTimeoutMs,
      );
      this.pendingInit = { resolve, reject, timer };
    });
    worker.postMessage(
      {
        type: "init",
        width,
        height,
        fps,
        bitrate,
        gopSeconds,
        codec: codec ?? "h264",
        codecString,
        resolution: this.options.resolution ?? "auto",
        hardwareAcceleration: this.options.hardwareAcceleration ?? "no-preference",
      },
      [],
    );
    await ready;

    // Frames start flowing only now: sent during the probe they would pile up, bitmaps and all,
    // in the worker's queue behind the "init" it is still handling.
    for (const slot of this.slots) {
      slot.release = this.bindFrames(slot.video, (bitmap) => {
        if (slot.pending) bitmap.close();
        else slot.pending = bitmap;
      });
    }
    this.schedulePump();
    console.log(
      `[RecorderController] Initialized with ${this.slots.length} cameras @ ${this.options.fps}fps`,
    );
  }

  start(): void {
    if (!this.worker) throw new Error("Recorder not initialized");
    this.worker.postMessage({ type: "start" }, []);
    console.log("[RecorderController] Recording started");
  }

  stop(): void {
    if (!this.worker) throw new Error("Recorder not initialized");
    this.worker.postMessage({ type: "stop" }, []);
    console.log("[RecorderController] Recording stopped");
  }

  requestStatus(): void {
    this.worker?.postMessage({ type: "requestStatus" }, []);
  }

  destroy(): void {
    if (this.pumpTimer !== null) clearTimeout(this.pumpTimer);
    this.pumpTimer = null;
    this.failInit(new Error("Recorder destroyed"));
    for (const slot of this.slots) releaseCameraSlot(slot);
    this.slots = [];
    if (this.worker) {
      this.worker.onmessage = null;
      this.worker.onerror = null;
      this.worker.terminate();
      this.worker = null;
    }
    console.log("[RecorderController] Destroyed");
  }

  private schedulePump(): void {
    this.pumpTimer = setTimeout(() => this.pump(), this.pumpIntervalMs);
  }

  private pump(): void {
    const worker = this.worker;
    if (!worker) return;
    const transfer: Transferable[] = [];
    const sources: RecorderVideoSource[] = this.slots.map((slot) => {
      const bitmap = slot.pending;
      if (bitmap) transfer.push(bitmap);
      // Ownership moves with the message: this side must never touch the bitmap again.
      slot.pending = null;
      return { id: slot.id, x: slot.x, y: slot.y, w: slot.w, h: slot.h, bitmap };
    });
    worker.postMessage({ type: "sources", sources }, transfer);
    this.schedulePump();
  }

  private handleMessage(message: RecorderOutMsg): void {
    switch (message.type) {
      case "chunk":
        this.onChunk?.(message.blob);
        return;
      case "status": {
        const { type: _type, ...status } = message;
        this.settleInit();
        this.onStatus?.(status);
        return;
      }
      case "diagnostic": {
        const { type: _type, ...diagnostic } = message;
        logToFile(diagnostic.level, `[RecorderWorker] ${diagnostic.message}`);
        if (diagnostic.level === "error") this.failInit(new Error(diagnostic.message));
        this.onDiagnostic?.(diagnostic);
        return;
      }
    }
  }

  private handleWorkerError(event: ErrorEvent): void {
    const message =
      event.message || `Worker error at ${event.filename || "unknown"}:${event.lineno || "?"}`;
    workerLogger.error(message, {
      filename: event.filename,
      lineno: event.lineno,
      colno: event.colno,
    });
    this.failInit(new Error(message));
  }

  private settleInit(): void {
    const pending = this.pendingInit;
    if (!pending) return;
    this.pendingInit = null;
    clearTimeout(pending.timer);
    pending.resolve();
  }

  private failInit(error: Error): void {
    const pending = this.pendingInit;
    if (!pending) return;
    this.pendingInit = null;
    clearTimeout(pending.timer);
    pending.reject(error);
  }
}
