// The recorder worker's behaviour, apart from the worker's globals so it can run against fakes:
// compose the cameras' newest frames at a constant rate, encode them, mux one file per take.
// Messages are handled strictly one after another; the frame clock runs between them.
import type { HardwareAcceleration } from "../lib/appSettings";
import type {
  DiagnosticLevel,
  RecorderInMsg,
  RecorderInitMsg,
  RecorderOutMsg,
  RecorderVideoSource,
  RecordingCodec,
  WorkerToMainStatus,
} from "./recorderMessages";
import { DEFAULT_CODEC_STRING, RECORDING_MIME_TYPE } from "./recordingCodecs";
import type { RecordingMuxer, RecordingMuxerOptions } from "./recordingMuxer";
import {
  RESOLUTION_LADDER,
  bitrateFor,
  rungFor,
  type ResolutionRung,
} from "./resolutionLadder";

/** The part of a 2D context the composite needs. */
export interface CompositeContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillRect(x: number, y: number, width: number, height: number): void;
  drawImage(image: ImageBitmap, dx: number, dy: number, dw: number, dh: number): void;
}

export interface RecorderCanvas {
  readonly context: CompositeContext;
}

export interface RecorderVideoFrame {
  close(): void;
}

export interface RecorderEncoder {
  readonly encodeQueueSize: number;
  configure(config: VideoEncoderConfig): void;
  encode(frame: RecorderVideoFrame, options: VideoEncoderEncodeOptions): void;
  flush(): Promise<void>;
  close(): void;
}

export interface RecorderEncoderCallbacks {
  output(chunk: EncodedVideoChunk, metadata?: EncodedVideoChunkMetadata): void;
  error(error: unknown): void;
}

export interface RecorderEngineDeps<C extends RecorderCanvas = RecorderCanvas> {
  /** An opaque canvas of the recording size. */
  createCanvas(width: number, height: number): C;
  /** A frame of the canvas as it is now; `timestamp` in microseconds. */
  createVideoFrame(canvas: C, timestamp: number): RecorderVideoFrame;
  createEncoder(callbacks: RecorderEncoderCallbacks): RecorderEncoder;
  createMuxer(options: RecordingMuxerOptions): Promise<RecordingMuxer>;
  /** Monotonic milliseconds. */
  now(): number;
  /** Runs `tick` soon, after whatever is already waiting in the event loop. */
  scheduleTick(tick: () => void): void;
  post(message: RecorderOutMsg): void;
  console: Pick<Console, "log" | "warn" | "error">;
  userAgent: string;
  /** Takes the named Web Lock and holds it until the worker ends; settles once it is held. */
  holdLifeline?(name: string): Promise<void>;
}

export interface RecorderEngine {
  /** Queues a message; it is handled once every message received before it has been. */
  receive(message: RecorderInMsg): void;
  /** Settles when every message received so far has been handled. */
  whenIdle(): Promise<void>;
}

const LOGICAL_WIDTH = 1920;
const LOGICAL_HEIGHT = 1080;
const PROBE_FRAMES = 10;
/** Encoding waits for at most this many frames queued before a new one is dropped. */
const MAX_QUEUED_FRAMES = 2;
/** While a stop is being finished, how often at most it says that it is still at work. */
const FINISHING_SIGN_MS = 250;

/** One encoder feeding one file; the probe's are thrown away, a take's become its file. */
interface EncodeSession {
  encoder: RecorderEncoder | null;
  muxer: RecordingMuxer | null;
  /** The muxer's adds, in encoder order. */
  adds: Promise<void>;
  /** Bytes of encoded video the encoder has given so far. */
  packetBytes: number;
  /** Packets the muxer has taken so far, and where the last of them ends (microseconds). */
  muxedPackets: number;
  muxedUntilUs: number;
}

/** What a stop made of its take: the whole file, the part before its encoder failed, or none. */
type FinishedTake = { kind: "whole" } | { kind: "cutShort"; atMs: number } | { kind: "none" };

interface Slot {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

function oneDecimal(value: number): string {
  return value.toFixed(1);
}

export function createRecorderEngine<C extends RecorderCanvas>(
  deps: RecorderEngineDeps<C>,
): RecorderEngine {
  const { console } = deps;

  // Set by "init".
  let sourceWidth = LOGICAL_WIDTH;
  let sourceHeight = LOGICAL_HEIGHT;
  let fps = 30;
  let frameDurationUs = Math.round(1_000_000 / fps);
  let gopSeconds = 2;
  let codec: RecordingCodec = "h264";
  let codecString = DEFAULT_CODEC_STRING.h264;
  let hardwareAcceleration: HardwareAcceleration = "no-preference";
  let requestedBitrate: number | undefined;

  // The chosen rung.
  let width = LOGICAL_WIDTH;
  let height = LOGICAL_HEIGHT;
  let bitrate = 0;
  let canvas: C | null = null;

  let layout: Slot[] = [];
  const bitmaps = new Map<string, ImageBitmap>();

  let session: EncodeSession | null = null;

  let running = false;
  // Each take's clock checks its own number, so a tick of a finished take still waiting in the
  // event loop cannot run alongside the next take's clock.
  let take = 0;
  let nextDeadline = 0;
  let frameIndex = 0;
  let startTime = 0;

  let framesProduced = 0;
  let framesEncoded = 0;
  let framesDropped = 0;
  let encodeQueueMax = 0;

  // The session a stop is finishing, and when it last said so.
  let finishing: EncodeSession | null = null;
  let lastFinishingSign = 0;

  const queue: RecorderInMsg[] = [];
  let draining: Promise<void> | null = null;

  function diagnostic(level: DiagnosticLevel, message: string): void {
    deps.post({ type: "diagnostic", level, message });
  }

  function periodMs(): number {
    return 1000 / fps;
  }

  function counters(): Omit<WorkerToMainStatus, "actualFps"> {
    return { framesProduced, framesEncoded, framesDropped, encodeQueueMax, avgEncodeMs: 0 };
  }

  function postStatus(status: WorkerToMainStatus): void {
    deps.post({ type: "status", ...status });
  }

  function throughput(encoded: number, elapsedMs: number): number {
    return elapsedMs > 0 ? encoded / (elapsedMs / 1000) : 0;
  }

  // The main thread gives up on a stop that goes quiet for too long; each step of the finishing
  // that moves on (a packet out of the encoder, into the muxer, bytes into the file) says so.
  function finishingSign(force = false): void {
    const owner = finishing;
    if (!owner) return;
    const now = deps.now();
    if (!force && now - lastFinishingSign < FINISHING_SIGN_MS) return;
    lastFinishingSign = now;
    deps.post({ type: "finishing", packetBytes: owner.packetBytes });
  }

  // --- encoder and muxer -------------------------------------------------------------------

  function addChunk(
    owner: EncodeSession,
    chunk: EncodedVideoChunk,
    metadata?: EncodedVideoChunkMetadata,
  ): void {
    const muxer = owner.muxer;
    if (!muxer) {
      console.warn("[RecorderWorker] Got encoded chunk but videoSource is null");
      return;
    }
    owner.packetBytes += chunk.byteLength ?? 0;
    const endsUs = chunk.timestamp + (chunk.duration ?? frameDurationUs);
    finishingSign();
    owner.adds = owner.adds
      .then(() => muxer.add(chunk, metadata))
      .then(() => {
        owner.muxedPackets += 1;
        owner.muxedUntilUs = Math.max(owner.muxedUntilUs, endsUs);
        finishingSign();
      })
      .catch((error: unknown) => {
        console.error("[RecorderWorker] Failed to add chunk to muxer:", error);
      });
  }

  function closeEncoder(owner: EncodeSession): void {
    const encoder = owner.encoder;
    owner.encoder = null;
    try {
      encoder?.close();
    } catch {
      // An encoder that failed has closed itself already.
    }
  }

  /** Closes the encoder and abandons the file unfinished. */
  function discard(owner: EncodeSession): void {
    closeEncoder(owner);
    const muxer = owner.muxer;
    owner.muxer = null;
    muxer?.cancel().catch(() => {
      // Nothing of an abandoned file is kept, so a failed cancel loses nothing.
    });
  }

  async function setUpEncoder(): Promise<EncodeSession> {
    const owner: EncodeSession = {
      encoder: null,
      muxer: null,
      adds: Promise.resolve(),
      packetBytes: 0,
      muxedPackets: 0,
      muxedUntilUs: 0,
    };
    const config: VideoEncoderConfig = {
      codec: codecString,
      width,
      height,
      bitrate,
      framerate: fps,
      hardwareAcceleration,
      latencyMode: "realtime",
    };
    try {
      owner.muxer = await deps.createMuxer({ codec, fps, onWrite: () => finishingSign() });
      owner.encoder = deps.createEncoder({
        output: (chunk, metadata) => addChunk(owner, chunk, metadata),
        error: (error) => {
          diagnostic("error", `VideoEncoder error: ${String(error)}`);
          owner.encoder = null;
        },
      });
      owner.encoder.configure(config);
    } catch (error) {
      discard(owner);
      throw error;
    }
    diagnostic(
      "info",
      `Encoder config: codec=${codecString}, ${width}x${height}@${fps}fps, ${bitrate}bps, ` +
        `hwAccel=${hardwareAcceleration}, ua=${deps.userAgent}`,
    );
    return owner;
  }

  function useRung(rung: ResolutionRung): void {
    width = rung.width;
    height = rung.height;
    bitrate = requestedBitrate ?? bitrateFor(rung, fps);
    canvas = deps.createCanvas(width, height);
  }

  /** Encodes a few frames of a flat picture and measures how fast the encoder takes them. */
  async function probe(owner: EncodeSession, surface: C): Promise<number> {
    const encoder = owner.encoder;
    if (!encoder) throw new Error("Encoder closed before the probe");
    surface.context.fillStyle = "#222";
    surface.context.fillRect(0, 0, width, height);
    const began = deps.now();
    for (let index = 0; index < PROBE_FRAMES; index += 1) {
      const frame = deps.createVideoFrame(surface, Math.round(index * frameDurationUs));
      try {
        encoder.encode(frame, { keyFrame: index === 0 });
      } finally {
        frame.close();
      }
    }
    await encoder.flush();
    const elapsed = deps.now() - began;
    const probeFps = elapsed > 0 ? (PROBE_FRAMES / elapsed) * 1000 : 0;
    console.log(
      `[RecorderWorker] Encoder probe: ${PROBE_FRAMES} frames in ${oneDecimal(elapsed)}ms = ` +
        `${oneDecimal(probeFps)}fps`,
    );
    return probeFps;
  }

  /** Picks the largest rung the encoder keeps up with; returns the last probe's figure. */
  async function chooseRung(): Promise<number> {
    const threshold = fps * 1.2;
    const shownThreshold = threshold.toFixed(0);
    let first: { rung: ResolutionRung; probeFps: number } | undefined;
    for (const [position, rung] of RESOLUTION_LADDER.entries()) {
      useRung(rung);
      const surface = canvas as C;
      const probing = await setUpEncoder();
      let probeFps: number;
      try {
        probeFps = await probe(probing, surface);
      } finally {
        // Unfinished and forgotten: no probe frame may reach a take's file.
        discard(probing);
      }
      first ??= { rung, probeFps };
      if (probeFps >= threshold || position === RESOLUTION_LADDER.length - 1) {
        diagnostic(
          "info",
          position === 0
            ? `Adaptive resolution: ${rung.height}p (probe: ${oneDecimal(probeFps)}fps, ` +
                `threshold: ${shownThreshold}fps)`
            : `Adaptive resolution: ${first.rung.height}p -> ${rung.height}p ` +
                `(probe: ${oneDecimal(first.probeFps)}fps < ${shownThreshold}fps threshold)`,
        );
        session = await setUpEncoder();
        return probeFps;
      }
      diagnostic(
        "warn",
        `Probe failed at ${rung.height}p: ${oneDecimal(probeFps)}fps < ${shownThreshold}fps ` +
          `threshold, stepping down`,
      );
    }
    return 0;
  }

  // --- messages ----------------------------------------------------------------------------

  async function holdLifeline(name: string | undefined): Promise<void> {
    if (!name || !deps.holdLifeline) return;
    try {
      await deps.holdLifeline(name);
    } catch (error) {
      // Without it the main thread learns of an ended worker only from its silence.
      console.warn("[RecorderWorker] Could not take the lifeline lock:", error);
    }
  }

  async function handleInit(message: RecorderInitMsg): Promise<void> {
    await holdLifeline(message.lifeline);
    if (session) discard(session);
    session = null;
    sourceWidth = message.width || LOGICAL_WIDTH;
    sourceHeight = message.height || LOGICAL_HEIGHT;
    fps = message.fps;
    frameDurationUs = Math.round(1_000_000 / fps);
    gopSeconds = message.gopSeconds ?? 2;
    codec = message.codec ?? "h264";
    codecString = message.codecString ?? DEFAULT_CODEC_STRING[codec];
    hardwareAcceleration = message.hardwareAcceleration ?? "no-preference";
    requestedBitrate =
      message.bitrate !== undefined && message.bitrate > 0 ? message.bitrate : undefined;

    const resolution = message.resolution ?? "auto";
    let probeFps = 0;
    if (resolution === "auto") {
      probeFps = await chooseRung();
    } else {
      const rung = rungFor(resolution);
      if (!rung) throw new Error(`Unknown recording resolution ${String(resolution)}`);
      useRung(rung);
      session = await setUpEncoder();
      diagnostic(
        "info",
        `Fixed resolution: ${width}x${height} (${resolution}), bitrate=${bitrate}bps, ` +
          `hwAccel=${hardwareAcceleration}`,
      );
    }
    postStatus({ ...counters(), actualFps: 0, probeFps });
  }

  async function handleStart(): Promise<void> {
    if (running) {
      // Restarting the frame index inside a take would write timestamps back onto ones the
      // file already holds.
      console.warn("[RecorderWorker] Start ignored: already recording");
      return;
    }
    if (!canvas) throw new Error("Recorder not initialized");
    if (!session?.encoder || !session.muxer) {
      if (session) discard(session);
      session = await setUpEncoder();
    }
    running = true;
    take += 1;
    frameIndex = 0;
    startTime = deps.now();
    nextDeadline = startTime + periodMs();
    tick(take);
  }

  /**
   * Flushes the encoder and finishes the file, posting it unless the take left none. An encoder
   * lost during the take (its error, or a flush that throws) leaves in the muxer what it gave
   * before: that part is finished into the file, since it is all of the take there will be.
   */
  async function finish(owner: EncodeSession): Promise<FinishedTake> {
    let lost = owner.encoder === null;
    const encoder = owner.encoder;
    if (encoder) {
      console.log("[RecorderWorker] Flushing encoder");
      try {
        await encoder.flush();
      } catch (error) {
        diagnostic("error", `Failed to flush encoder: ${String(error)}`);
        lost = true;
      }
    }
    closeEncoder(owner);
    finishingSign();
    await owner.adds;
    if (!owner.muxer || (lost && owner.muxedPackets === 0)) {
      discard(owner);
      return { kind: "none" };
    }
    const muxer = owner.muxer;
    owner.muxer = null;
    let buffer: ArrayBuffer | null;
    try {
      buffer = await muxer.finalize();
    } catch (error) {
      muxer.cancel().catch(() => {
        // The file is lost either way; a failed cancel only leaves its memory to the collector.
      });
      throw error;
    }
    if (!buffer) {
      console.warn("[RecorderWorker] No buffer after finalize");
      return { kind: "none" };
    }
    // Copying a long take's file into the blob is one long step of its own.
    finishingSign(true);
    deps.post({ type: "chunk", blob: new Blob([buffer], { type: RECORDING_MIME_TYPE[codec] }) });
    return lost ? { kind: "cutShort", atMs: owner.muxedUntilUs / 1000 } : { kind: "whole" };
  }

  async function handleStop(): Promise<void> {
    if (!running) {
      // No take is open (its start failed, or there was none): there is nothing to finish, but
      // the main thread still waits for the closing status.
      postStatus({ ...counters(), actualFps: 0, wallClockMs: 0, videoDurationMs: 0 });
      resetCounters();
      return;
    }
    const wallClockMs = deps.now() - startTime;
    running = false;
    const owner = session;
    session = null;
    let finished: FinishedTake = { kind: "none" };
    if (owner) {
      finishing = owner;
      finishingSign(true);
      try {
        finished = await finish(owner);
      } catch (error) {
        console.error("[RecorderWorker] Failed to finish recording:", error);
        diagnostic("error", `Failed to finish recording: ${String(error)}`);
      } finally {
        finishing = null;
      }
    }
    postStatus({
      ...counters(),
      actualFps: throughput(framesEncoded, wallClockMs),
      wallClockMs,
      videoDurationMs: (frameIndex * frameDurationUs) / 1000,
      ...(finished.kind === "cutShort" ? { cutShortAtMs: finished.atMs } : {}),
    });
    resetCounters();
  }

  function resetCounters(): void {
    framesProduced = 0;
    framesEncoded = 0;
    framesDropped = 0;
    encodeQueueMax = 0;
  }

  function handleSources(sources: readonly RecorderVideoSource[]): void {
    const scaleX = sourceWidth > 0 ? width / sourceWidth : 1;
    const scaleY = sourceHeight > 0 ? height / sourceHeight : 1;
    layout = sources.map((source) => ({
      id: source.id,
      x: source.x * scaleX,
      y: source.y * scaleY,
      w: source.w * scaleX,
      h: source.h * scaleY,
    }));
    for (const source of sources) {
      if (!source.bitmap) continue;
      const previous = bitmaps.get(source.id);
      if (previous && previous !== source.bitmap) previous.close();
      bitmaps.set(source.id, source.bitmap);
    }
  }

  function handleRequestStatus(): void {
    if (running) {
      const elapsed = deps.now() - startTime;
      const actualFps = throughput(framesEncoded, elapsed);
      postStatus({ ...counters(), actualFps, wallClockMs: elapsed });
    } else {
      postStatus({ ...counters(), actualFps: 0 });
    }
  }

  function reportSetUpFailure(error: unknown): void {
    console.error("[RecorderWorker] Failed to initialize encoder:", error);
    diagnostic("error", `Failed to initialize encoder: ${String(error)}`);
  }

  async function handle(message: RecorderInMsg): Promise<void> {
    switch (message.type) {
      case "init":
        try {
          await handleInit(message);
        } catch (error) {
          reportSetUpFailure(error);
        }
        return;
      case "start":
        try {
          await handleStart();
        } catch (error) {
          reportSetUpFailure(error);
          // The main thread has shown a take running since it sent the start.
          deps.post({ type: "startFailed", message: String(error) });
        }
        return;
      case "stop":
        return handleStop();
      case "sources":
        return handleSources(message.sources);
      case "requestStatus":
        return handleRequestStatus();
    }
  }

  async function drain(): Promise<void> {
    for (let message = queue.shift(); message; message = queue.shift()) {
      try {
        await handle(message);
      } catch (error) {
        console.error(`[RecorderWorker] Failed to handle "${message.type}":`, error);
      }
    }
    draining = null;
  }

  // --- frame clock -------------------------------------------------------------------------

  function compose(surface: C): void {
    const context = surface.context;
    context.fillStyle = "#000";
    context.fillRect(0, 0, width, height);
    for (const slot of layout) {
      const bitmap = bitmaps.get(slot.id);
      if (bitmap) context.drawImage(bitmap, slot.x, slot.y, slot.w, slot.h);
    }
  }

  function encodeFrame(encoder: RecorderEncoder, surface: C): void {
    const queued = encoder.encodeQueueSize;
    encodeQueueMax = Math.max(encodeQueueMax, queued);
    const index = frameIndex;
    const keyInterval = Math.max(1, Math.round(fps * gopSeconds));
    let frame: RecorderVideoFrame | null = null;
    try {
      frame = deps.createVideoFrame(surface, Math.round(index * frameDurationUs));
      encoder.encode(frame, { keyFrame: index % keyInterval === 0 });
    } catch (error) {
      diagnostic("error", `Failed to encode frame: ${String(error)}`);
      framesDropped += 1;
      frameIndex += 1;
      return;
    } finally {
      frame?.close();
    }
    framesEncoded += 1;
    frameIndex += 1;
    if (frameIndex % (fps * 2) === 0) {
      const rate = throughput(framesEncoded, deps.now() - startTime);
      diagnostic(
        "info",
        `Frame ${frameIndex}: queueSize=${queued}, encoded=${framesEncoded}, ` +
          `dropped=${framesDropped}, throughput=${oneDecimal(rate)}fps`,
      );
    }
  }

  function advanceDeadline(): void {
    const period = periodMs();
    nextDeadline += period;
    const now = deps.now();
    // Far behind: give up the lost periods instead of racing through them.
    if (now - nextDeadline > 2 * period) nextDeadline = now + period;
  }

  function tick(owner: number): void {
    if (!running || owner !== take) return;
    const surface = canvas;
    if (surface && deps.now() >= nextDeadline) {
      compose(surface);
      framesProduced += 1;
      const encoder = session?.encoder ?? null;
      if (!encoder) {
        diagnostic("error", "Encoder is null during recording, cannot encode frame");
        framesDropped += 1;
        frameIndex += 1;
      } else if (encoder.encodeQueueSize > MAX_QUEUED_FRAMES) {
        framesDropped += 1;
        frameIndex += 1;
      } else {
        encodeFrame(encoder, surface);
      }
      advanceDeadline();
    }
    deps.scheduleTick(() => tick(owner));
  }

  return {
    receive(message) {
      queue.push(message);
      draining ??= drain();
    },
    whenIdle() {
      return draining ?? Promise.resolve();
    },
  };
}
