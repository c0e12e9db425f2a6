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
  type RecorderFailure,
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

/** The part of the Web Locks API the lifeline uses. */
export interface LifelineLocks {
  query(): Promise<{ held?: Array<{ name?: string }> }>;
  request(name: string, options: { signal: AbortSignal }, callback: () => void): Promise<unknown>;
}

/** The worker's set-up as "init" carries it, and what tests put in place of the platform. */
export interface RecorderControllerOptions extends Omit<RecorderInitMsg, "type" | "lifeline"> {
  createWorker?: () => RecorderWorkerPort;
  bindFrames?: BindFrames;
  /** How long the worker may take to report the end of its set-up (the probe included). */
  initTimeoutMs?: number;
  /** Absent where the page has no Web Locks: an ended worker is then known by its silence. */
  locks?: LifelineLocks | null;
}

// The probe encodes up to five rungs of ten frames each; on a loaded machine in software a rung
// takes seconds, but a worker that is silent this long has failed to set up its encoder.
const DEFAULT_INIT_TIMEOUT_MS = 30_000;

// How long a stop may go without a sign from the worker before the take is given up. A worker
// that has ended is known at once from its lifeline; this is for one that lives but never gets
// the file done. The longest quiet steps of a finishing copy the whole file in one go (the
// muxer's final buffer, then the blob): for a ten-minute 1080p take (360 MB) each took 20 to
// 28 s on a machine loaded to eight times its cores. Half a minute and a second per megabyte
// leaves more than ten times that.
const FINISH_SILENCE_BASE_MS = 30_000;
const FINISH_SILENCE_MS_PER_BYTE = 1 / 1_000;

/** How long the worker may stay silent while it finishes a take of this many encoded bytes. */
export function finishSilenceLimitMs(packetBytes: number): number {
  return FINISH_SILENCE_BASE_MS + packetBytes * FINISH_SILENCE_MS_PER_BYTE;
}

function defaultLocks(): LifelineLocks | null {
  return typeof navigator !== "undefined" && navigator.locks ? navigator.locks : null;
}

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
  onFailure: ((failure: RecorderFailure) => void) | null = null;

  private worker: RecorderWorkerPort | null = null;
  private slots: CameraSlot[] = [];
  private pumpTimer: ReturnType<typeof setTimeout> | null = null;
  private pendingInit: PendingInit | null = null;
  private readonly pumpIntervalMs: number;
  private readonly createWorker: () => RecorderWorkerPort;
  private readonly bindFrames: BindFrames;
  private readonly initTimeoutMs: number;
  private readonly locks: LifelineLocks | null;
  private readonly lifeline: string | undefined;
  private lifelineWatch: AbortController | null = null;
  // From a stop until its closing status: the worker's time left to say something.
  private finishTimer: ReturnType<typeof setTimeout> | null = null;
  private finishLimitMs = FINISH_SILENCE_BASE_MS;
  private failed = false;

  constructor(private readonly options: RecorderControllerOptions) {
    this.pumpIntervalMs = Math.round(1000 / Math.max(1, Math.min(options.fps, 30)));
    this.createWorker = options.createWorker ?? defaultWorker;
    this.bindFrames = options.bindFrames ?? bindLastBitmapCache;
    this.initTimeoutMs = options.initTimeoutMs ?? DEFAULT_INIT_TIMEOUT_MS;
    this.locks = options.locks === undefined ? defaultLocks() : options.locks;
    this.lifeline = this.locks ? `recorder-worker-${crypto.randomUUID()}` : undefined;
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
      this.pendingInit = { resolve, reject, timer: this.initSilenceTimer() };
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
        lifeline: this.lifeline,
      },
      [],
    );
    await ready;
    void this.watchLifeline();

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

  /** The take ends with its closing status, or with `onFailure` when that never comes. */
  stop(): void {
    if (!this.worker) throw new Error("Recorder not initialized");
    this.worker.postMessage({ type: "stop" }, []);
    this.finishLimitMs = FINISH_SILENCE_BASE_MS;
    this.awaitFinishing();
    console.log("[RecorderController] Recording stopped");
  }

  requestStatus(): void {
    this.worker?.postMessage({ type: "requestStatus" }, []);
  }

  destroy(): void {
    if (this.pumpTimer !== null) clearTimeout(this.pumpTimer);
    this.pumpTimer = null;
    this.stopFinishWatch();
    this.lifelineWatch?.abort();
    this.lifelineWatch = null;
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

  /** Counts the worker's silence anew from now; what it may last grows with the take's file. */
  private awaitFinishing(): void {
    if (this.finishTimer !== null) clearTimeout(this.finishTimer);
    const limitMs = this.finishLimitMs;
    this.finishTimer = setTimeout(() => {
      this.finishTimer = null;
      const silence = Math.round(limitMs);
      this.fail({
        kind: "gone",
        message: `Recorder worker said nothing for ${silence} ms while finishing a take`,
      });
    }, limitMs);
  }

  private stopFinishWatch(): void {
    if (this.finishTimer !== null) clearTimeout(this.finishTimer);
    this.finishTimer = null;
  }

  /** Learns at once of a worker that has ended: its lock is then free for the taking. */
  private async watchLifeline(): Promise<void> {
    const { locks, lifeline } = this;
    if (!locks || !lifeline || this.lifelineWatch) return;
    const watch = new AbortController();
    this.lifelineWatch = watch;
    try {
      const { held = [] } = await locks.query();
      if (watch.signal.aborted) return;
      // A worker that could not take its lock would seem to have ended the moment we asked.
      if (!held.some((lock) => lock.name === lifeline)) {
        console.warn("[RecorderController] The worker holds no lifeline; its end shows as silence");
        return;
      }
      await locks.request(lifeline, { signal: watch.signal }, () => {
        if (!watch.signal.aborted) this.fail({ kind: "gone", message: "Recorder worker ended" });
      });
    } catch {
      // Aborted by `destroy`, which ends the worker on purpose.
    }
  }

  private fail(failure: RecorderFailure): void {
    if (this.failed) return;
    if (failure.kind === "gone") {
      this.failed = true;
      this.stopFinishWatch();
    }
    workerLogger.error(failure.message);
    logToFile("error", `[RecorderController] ${failure.message}`);
    this.onFailure?.(failure);
  }

  private handleMessage(message: RecorderOutMsg): void {
    if (this.pendingInit) {
      clearTimeout(this.pendingInit.timer);
      this.pendingInit.timer = this.initSilenceTimer();
    }
    // Whatever the worker says while a stop is open shows that it is still at work on it.
    if (this.finishTimer !== null) {
      if (message.type === "finishing") {
        this.finishLimitMs = finishSilenceLimitMs(message.packetBytes);
      }
      this.awaitFinishing();
    }
    switch (message.type) {
      case "chunk":
        this.onChunk?.(message.blob);
        return;
      case "status": {
        const { type: _type, ...status } = message;
        if (status.videoDurationMs !== undefined) this.stopFinishWatch();
        this.settleInit();
        this.onStatus?.(status);
        return;
      }
      case "finishing":
        return;
      case "startFailed":
        this.fail({ kind: "start", message: message.message });
        return;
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

  // Counted from the worker's last word: each rung the probe steps down to says so, and a
  // software encoder on a busy machine may need many seconds per rung.
  private initSilenceTimer(): ReturnType<typeof setTimeout> {
    return setTimeout(
      () =>
        this.failInit(
          new Error(`Recorder worker said nothing for ${this.initTimeoutMs} ms during its set-up`),
        ),
      this.initTimeoutMs,
    );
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
