// A recorder engine on fakes: a clock the test moves, an encoder whose queue and speed the test
// sets, muxers that keep what they were given, and one log of everything in the order it
// happened, so tests can ask what came before what.
import { vi, type Mock } from "vitest";
import {
  createRecorderEngine,
  type CompositeContext,
  type RecorderCanvas,
  type RecorderEncoder,
  type RecorderEncoderCallbacks,
  type RecorderVideoFrame,
} from "../../../src/recording/recorderEngine";
import type {
  RecorderInMsg,
  RecorderInitMsg,
  RecorderOutMsg,
  WorkerToMainStatus,
} from "../../../src/recording/recorderMessages";
import type { RecordingMuxer, RecordingMuxerOptions } from "../../../src/recording/recordingMuxer";

export interface Draw {
  bitmap: ImageBitmap;
  x: number;
  y: number;
  w: number;
  h: number;
}

export class FakeCanvas implements RecorderCanvas {
  fills: string[] = [];
  draws: Draw[] = [];
  readonly context: CompositeContext;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    const self = this;
    this.context = {
      fillStyle: "",
      fillRect() {
        self.fills.push(String(this.fillStyle));
        self.draws = [];
      },
      drawImage(bitmap, x, y, w, h) {
        self.draws.push({ bitmap, x, y, w, h });
      },
    };
  }
}

export interface FakeFrame extends RecorderVideoFrame {
  timestamp: number;
  closed: boolean;
}

export interface Encoded {
  timestamp: number;
  keyFrame: boolean;
}

export class FakeEncoder implements RecorderEncoder {
  encodeQueueSize = 0;
  config?: VideoEncoderConfig;
  encoded: Encoded[] = [];
  closed = false;
  private unflushed: Encoded[] = [];
  private outputs = 0;

  constructor(
    readonly id: number,
    private readonly callbacks: RecorderEncoderCallbacks,
    private readonly harness: Harness,
  ) {}

  configure(config: VideoEncoderConfig): void {
    if (this.harness.failConfigure) throw new Error("configure refused");
    this.config = config;
  }

  encode(frame: RecorderVideoFrame, options: VideoEncoderEncodeOptions): void {
    if (this.harness.failEncode) throw new Error("encode refused");
    const timestamp = (frame as FakeFrame).timestamp;
    const entry = { timestamp, keyFrame: options.keyFrame ?? false };
    this.encoded.push(entry);
    this.unflushed.push(entry);
    this.harness.log.push(`encode ${this.id} ${entry.timestamp}`);
  }

  /** Emits every frame encoded since the last flush, taking the rung's time per frame. */
  async flush(): Promise<void> {
    const gate = this.harness.flushGate;
    if (gate) await gate;
    if (this.harness.failFlush) throw new Error("flush refused");
    const width = this.config?.width ?? 0;
    this.harness.clock.advance(this.unflushed.length * this.harness.msPerFrame(width));
    this.deliver();
  }

  /** Emits every frame encoded so far, as a real encoder does while a take runs. */
  deliver(): void {
    for (const entry of this.unflushed) {
      const chunk = {
        timestamp: entry.timestamp,
        type: entry.keyFrame ? "key" : "delta",
        byteLength: PACKET_BYTES,
      };
      const metadata = this.outputs === 0 ? { decoderConfig: { codec: "fake" } } : undefined;
      this.outputs += 1;
      this.callbacks.output(chunk as unknown as EncodedVideoChunk, metadata);
    }
    this.unflushed = [];
  }

  close(): void {
    this.closed = true;
  }

  /** What the browser does when the encoder breaks. */
  fail(message: string): void {
    this.callbacks.error(new Error(message));
  }
}

/** The size of every packet the fake encoder gives. */
export const PACKET_BYTES = 1000;

export class FakeMuxer implements RecordingMuxer {
  added: Array<{ timestamp: number; metadata?: EncodedVideoChunkMetadata }> = [];
  finalized = false;
  cancelled = false;
  constructor(
    readonly options: RecordingMuxerOptions,
    private readonly harness: Harness,
  ) {}
  async add(chunk: EncodedVideoChunk, metadata?: EncodedVideoChunkMetadata): Promise<void> {
    this.added.push({ timestamp: chunk.timestamp, metadata });
  }
  async finalize(): Promise<ArrayBuffer | null> {
    if (this.harness.failFinalize) throw new Error("finalize refused");
    for (const gap of this.harness.finalizeWrites) {
      this.harness.clock.advance(gap);
      this.options.onWrite?.();
    }
    this.finalized = true;
    return this.harness.noBuffer ? null : new Uint8Array(this.added.length + 1).buffer;
  }
  async cancel(): Promise<void> {
    this.cancelled = true;
  }
}

export interface Harness {
  clock: { now(): number; advance(ms: number): void };
  log: string[];
  posts: RecorderOutMsg[];
  encoders: FakeEncoder[];
  muxers: FakeMuxer[];
  canvases: FakeCanvas[];
  frames: FakeFrame[];
  console: Record<"log" | "warn" | "error", Mock<(...args: unknown[]) => void>>;
  /** Milliseconds the fake encoder takes per frame at a rung's width (the probe's speed). */
  msPerFrame: (width: number) => number;
  failConfigure: boolean;
  failEncode: boolean;
  failFlush: boolean;
  failFinalize: boolean;
  noBuffer: boolean;
  /** While set, every flush waits for it. */
  flushGate: Promise<void> | null;
  /** The clock time before each write the muxer makes as it finalises the file. */
  finalizeWrites: number[];
  /** The lifeline locks the worker took, in order. */
  lifelines: string[];
  /** While set, taking the lifeline waits for it; a rejection is a refused lock. */
  lifelineGate: Promise<void> | null;
  send(...messages: RecorderInMsg[]): void;
  idle(): Promise<void>;
  /** Moves the clock in 1 ms steps, letting the frame clock run at each. */
  runFor(ms: number): void;
  /** Lets the frame clock run at the current time until it waits for its next deadline. */
  runDue(): void;
  pendingTicks(): number;
  diagnostics(level?: string): string[];
  statuses(): WorkerToMainStatus[];
  chunks(): Blob[];
  /** The encoder the last set-up made. */
  encoder(): FakeEncoder;
}

/** Probe speed in frames per second for each rung width; the default keeps up with anything. */
export function speeds(fpsByWidth: Partial<Record<number, number>>): (width: number) => number {
  return (width) => 1000 / (fpsByWidth[width] ?? 1000);
}

function consoleLine(): Mock<(...args: unknown[]) => void> {
  return vi.fn();
}

export function createHarness(): Harness {
  let time = 5000;
  const ticks: Array<() => void> = [];
  const harness: Harness = {
    clock: {
      now: () => time,
      advance: (ms) => {
        time += ms;
      },
    },
    log: [],
    posts: [],
    encoders: [],
    muxers: [],
    canvases: [],
    frames: [],
    console: { log: consoleLine(), warn: consoleLine(), error: consoleLine() },
    msPerFrame: () => 1,
    failConfigure: false,
    failEncode: false,
    failFlush: false,
    failFinalize: false,
    noBuffer: false,
    flushGate: null,
    finalizeWrites: [],
    lifelines: [],
    lifelineGate: null,
    send: (...messages) => messages.forEach((message) => engine.receive(message)),
    idle: () => engine.whenIdle(),
    runFor(ms) {
      for (let step = 0; step < ms; step += 1) {
        time += 1;
        harness.runDue();
      }
    },
    runDue() {
      // A tick does at most one frame; catching up takes at most three in a row.
      for (let round = 0; round < 8 && ticks.length > 0; round += 1) ticks.shift()?.();
    },
    pendingTicks: () => ticks.length,
    diagnostics: (level) =>
      harness.posts.flatMap((post) =>
        post.type === "diagnostic" && (!level || post.level === level) ? [post.message] : [],
      ),
    statuses: () =>
      harness.posts.flatMap((post) => {
        if (post.type !== "status") return [];
        const { type: _type, ...status } = post;
        return [status];
      }),
    chunks: () => harness.posts.flatMap((post) => (post.type === "chunk" ? [post.blob] : [])),
    encoder: () => {
      const last = harness.encoders.at(-1);
      if (!last) throw new Error("no encoder was made");
      return last;
    },
  };

  const engine = createRecorderEngine<FakeCanvas>({
    createCanvas(width, height) {
      const canvas = new FakeCanvas(width, height);
      harness.canvases.push(canvas);
      return canvas;
    },
    createVideoFrame(_canvas, timestamp) {
      const frame: FakeFrame = {
        timestamp,
        closed: false,
        close() {
          frame.closed = true;
        },
      };
      harness.frames.push(frame);
      return frame;
    },
    createEncoder(callbacks) {
      const encoder = new FakeEncoder(harness.encoders.length, callbacks, harness);
      harness.encoders.push(encoder);
      harness.log.push(`encoder ${encoder.id}`);
      return encoder;
    },
    async createMuxer(options) {
      const muxer = new FakeMuxer(options, harness);
      harness.muxers.push(muxer);
      return muxer;
    },
    now: () => time,
    scheduleTick: (tick) => {
      ticks.push(tick);
    },
    post(message) {
      harness.posts.push(message);
      harness.log.push(
        message.type === "diagnostic" ? `${message.level} ${message.message}` : message.type,
      );
    },
    console: harness.console,
    userAgent: "TestAgent/1.0",
    async holdLifeline(name) {
      await harness.lifelineGate;
      harness.lifelines.push(name);
    },
  });
  return harness;
}

export const INIT_1080P_60: RecorderInitMsg = {
  type: "init",
  width: 1920,
  height: 1080,
  fps: 60,
  gopSeconds: 2,
  codec: "vp9",
  resolution: "1080p",
};

export function bitmap(name: string): ImageBitmap & { close: ReturnType<typeof vi.fn> } {
  return { name, width: 640, height: 360, close: vi.fn() } as unknown as ImageBitmap & {
    close: ReturnType<typeof vi.fn>;
  };
}
