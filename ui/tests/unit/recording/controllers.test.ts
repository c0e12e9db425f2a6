import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecorderInMsg, RecorderOutMsg } from "../../../src/recording/recorderMessages";
import {
  RecorderController,
  finishSilenceLimitMs,
  type LifelineLocks,
  type RecorderControllerOptions,
  type RecorderWorkerPort,
} from "../../../src/recording/RecorderController";
import {
  RecorderControllerMR,
  type CompositionCanvas,
  type MediaRecorderFactory,
} from "../../../src/recording/RecorderControllerMR";

const invoke = vi.hoisted(() => vi.fn(async () => null));
vi.mock("../../../src/lib/nativeInvoke", () => ({ invoke }));

class FakeWorker implements RecorderWorkerPort {
  posted: Array<{ message: RecorderInMsg; transfer: Transferable[] }> = [];
  onmessage: RecorderWorkerPort["onmessage"] = null;
  onerror: RecorderWorkerPort["onerror"] = null;
  terminate = vi.fn();
  postMessage(message: RecorderInMsg, transfer: Transferable[]) {
    this.posted.push({ message, transfer });
  }
  emit(message: RecorderOutMsg) {
    this.onmessage?.({ data: message } as MessageEvent<RecorderOutMsg>);
  }
  ofType<T extends RecorderInMsg["type"]>(type: T) {
    return this.posted.filter((entry) => entry.message.type === type) as Array<{
      message: Extract<RecorderInMsg, { type: T }>;
      transfer: Transferable[];
    }>;
  }
}

const INIT_STATUS: RecorderOutMsg = {
  type: "status",
  framesProduced: 0,
  framesEncoded: 0,
  framesDropped: 0,
  encodeQueueMax: 0,
  avgEncodeMs: 0,
  actualFps: 0,
  probeFps: 88.5,
};

/** The frame cache as a switchboard: the test hands each camera its bitmaps. */
function fakeFrames() {
  const consumers = new Map<HTMLVideoElement, (bitmap: ImageBitmap) => void>();
  const releases: Array<ReturnType<typeof vi.fn>> = [];
  const bindFrames = vi.fn((video: HTMLVideoElement, consume: (bitmap: ImageBitmap) => void) => {
    consumers.set(video, consume);
    const release = vi.fn();
    releases.push(release);
    return release;
  });
  const deliver = (video: HTMLVideoElement, bitmap: ImageBitmap) => consumers.get(video)?.(bitmap);
  return { bindFrames, deliver, releases };
}

function bitmap(name: string) {
  return { name, close: vi.fn() } as unknown as ImageBitmap & { close: ReturnType<typeof vi.fn> };
}

/** Web Locks as the test grants them: `end` is the worker's end, which frees its lock. */
class FakeLocks implements LifelineLocks {
  held: string[] = [];
  waiting = new Map<string, { signal: AbortSignal; granted: () => void }>();
  async query() {
    return { held: this.held.map((name) => ({ name })) };
  }
  request(name: string, { signal }: { signal: AbortSignal }, callback: () => void) {
    return new Promise<unknown>((resolve, reject) => {
      signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      this.waiting.set(name, { signal, granted: () => resolve(callback()) });
    });
  }
  end(name: string) {
    this.held = this.held.filter((held) => held !== name);
    const waiter = this.waiting.get(name);
    if (waiter && !waiter.signal.aborted) waiter.granted();
  }
}

const cameraA = { id: "a" } as unknown as HTMLVideoElement;
const cameraB = { id: "b" } as unknown as HTMLVideoElement;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  invoke.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

function encoderEngine(options: Partial<RecorderControllerOptions> = {}) {
  const worker = new FakeWorker();
  const frames = fakeFrames();
  const controller = new RecorderController({
    width: 1920,
    height: 1080,
    fps: 60,
    createWorker: () => worker,
    bindFrames: frames.bindFrames,
    initTimeoutMs: 5000,
    locks: null,
    ...options,
  });
  controller.addCamera("a", cameraA, 0, 0, 960, 540);
  controller.addCamera("b", cameraB, 960, 0, 960, 540);
  return { controller, worker, frames };
}

async function readyEncoderEngine(options: Partial<RecorderControllerOptions> = {}) {
  const engine = encoderEngine(options);
  const ready = engine.controller.init();
  engine.worker.emit(INIT_STATUS);
  await ready;
  return engine;
}

describe("RecorderController set-up", () => {
  it("sends the whole configuration and is ready once the worker reports the end of its set-up", async () => {
    const { controller, worker } = encoderEngine({
      codec: "vp9",
      codecString: "vp09.00.10.08",
      bitrate: 3_000_000,
      gopSeconds: 2,
      resolution: "720p",
      hardwareAcceleration: "prefer-hardware",
    });
    const onStatus = vi.fn();
    controller.onStatus = onStatus;
    let ready = false;
    const init = controller.init().then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(ready).toBe(false);
    expect(worker.ofType("init").map(({ message }) => message)).toEqual([
      {
        type: "init",
        width: 1920,
        height: 1080,
        fps: 60,
        bitrate: 3_000_000,
        gopSeconds: 2,
        codec: "vp9",
        codecString: "vp09.00.10.08",
        resolution: "720p",
        hardwareAcceleration: "prefer-hardware",
      },
    ]);

    worker.emit(INIT_STATUS);
    await init;
    const { type: _type, ...status } = INIT_STATUS;
    expect(onStatus).toHaveBeenCalledWith(status);
    expect(console.log).toHaveBeenCalledWith(
      "[RecorderController] Initialized with 2 cameras @ 60fps",
    );
  });

  it("fills in the worker's defaults for codec, resolution and hardware preference", async () => {
    const { worker } = await readyEncoderEngine();
    expect(worker.ofType("init")[0]?.message).toMatchObject({
      codec: "h264",
      resolution: "auto",
      hardwareAcceleration: "no-preference",
    });
  });

  it.each([
    [
      "an error diagnostic",
      (worker: FakeWorker) =>
        worker.emit({ type: "diagnostic", level: "error", message: "VideoEncoder error: gone" }),
      "VideoEncoder error: gone",
    ],
    [
      "a worker error",
      (worker: FakeWorker) =>
        worker.onerror?.({ message: "", filename: "", lineno: 0, colno: 0 } as ErrorEvent),
      "Worker error at unknown:?",
    ],
    [
      "silence past the time limit",
      () => vi.advanceTimersByTime(5000),
      "Recorder worker said nothing for 5000 ms during its set-up",
    ],
  ])("fails its set-up on %s", async (_case, fail, message) => {
    const { controller, worker, frames } = encoderEngine();
    const init = controller.init();
    const outcome = expect(init).rejects.toThrow(message);
    fail(worker);
    await outcome;
    expect(frames.bindFrames).not.toHaveBeenCalled();
  });

  it("counts the set-up's time limit from the worker's last word, so a slow probe is not cut off", async () => {
    const { controller, worker } = encoderEngine();
    let settled = false;
    const init = controller.init().finally(() => (settled = true));
    for (const height of [1080, 720, 540]) {
      await vi.advanceTimersByTimeAsync(4000);
      worker.emit({ type: "diagnostic", level: "warn", message: `Probe failed at ${height}p` });
    }
    await vi.advanceTimersByTimeAsync(4000);
    expect(settled).toBe(false);
    worker.emit(INIT_STATUS);
    await expect(init).resolves.toBeUndefined();
  });

  it("is not failed by warnings, and reports a named worker error with where it happened", async () => {
    const { controller, worker } = encoderEngine();
    const init = controller.init();
    worker.emit({ type: "diagnostic", level: "warn", message: "Probe failed at 1080p" });
    worker.emit(INIT_STATUS);
    await init;

    worker.onerror?.({ message: "boom", filename: "w.js", lineno: 3, colno: 7 } as ErrorEvent);
    expect(console.error).toHaveBeenCalledWith("[RECORDER_WORKER]", "boom", {
      filename: "w.js",
      lineno: 3,
      colno: 7,
    });
  });
});

describe("RecorderController messages", () => {
  it("writes every diagnostic to the native log at its own level and passes it on", async () => {
    const { controller, worker } = await readyEncoderEngine();
    const onDiagnostic = vi.fn();
    controller.onDiagnostic = onDiagnostic;
    worker.emit({ type: "diagnostic", level: "warn", message: "Probe failed at 1080p" });
    expect(invoke).toHaveBeenCalledWith("log_to_file", {
      level: "warn",
      message: "[RecorderWorker] Probe failed at 1080p",
    });
    expect(onDiagnostic).toHaveBeenCalledWith({ level: "warn", message: "Probe failed at 1080p" });
  });

  it("relays the file and posts start, stop and status requests", async () => {
    const { controller, worker } = await readyEncoderEngine();
    const onChunk = vi.fn();
    controller.onChunk = onChunk;
    controller.start();
    controller.requestStatus();
    controller.stop();
    const blob = new Blob(["x"], { type: "video/mp4" });
    worker.emit({ type: "chunk", blob });

    expect(onChunk).toHaveBeenCalledWith(blob);
    expect(
      worker.posted.map(({ message }) => message.type).filter((type) => type !== "sources"),
    ).toEqual(["init", "start", "requestStatus", "stop"]);
  });

  it("refuses to start before its worker exists", () => {
    const { controller } = encoderEngine();
    expect(() => controller.start()).toThrow("Recorder not initialized");
  });
});

describe("RecorderController failures", () => {
  const CLOSING: RecorderOutMsg = { ...INIT_STATUS, probeFps: undefined, videoDurationMs: 1000 };

  async function recording(options: Partial<RecorderControllerOptions> = {}) {
    const engine = await readyEncoderEngine(options);
    const onFailure = vi.fn();
    engine.controller.onFailure = onFailure;
    engine.controller.start();
    return { ...engine, onFailure };
  }

  it("passes on a start the worker could not set up", async () => {
    const { worker, onFailure } = await recording();
    worker.emit({ type: "startFailed", message: "Error: configure refused" });
    expect(onFailure).toHaveBeenCalledWith({ kind: "start", message: "Error: configure refused" });
  });

  it.each([
    {
      case: "a stop never answered",
      after: [] as RecorderOutMsg[],
      silentMs: finishSilenceLimitMs(0),
    },
    {
      // The file of the take came, its closing figures did not.
      case: "a stop answered with the file only",
      after: [{ type: "chunk", blob: new Blob(["x"]) }] as RecorderOutMsg[],
      silentMs: finishSilenceLimitMs(0),
    },
    {
      case: "a finishing that went quiet",
      after: [{ type: "finishing", packetBytes: 50_000_000 }] as RecorderOutMsg[],
      silentMs: finishSilenceLimitMs(50_000_000),
    },
  ])("gives up $case once the worker has been silent for its limit", async ({ after, silentMs }) => {
    const { controller, worker, onFailure } = await recording();
    controller.stop();
    // The silence counts from the stop, or from the worker's last word after it.
    if (after.length > 0) vi.advanceTimersByTime(20_000);
    for (const message of after) worker.emit(message);
    vi.advanceTimersByTime(silentMs - 1);
    expect(onFailure).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(onFailure).toHaveBeenCalledWith({
      kind: "gone",
      message: `Recorder worker said nothing for ${silentMs} ms while finishing a take`,
    });
    expect(invoke).toHaveBeenCalledWith("log_to_file", {
      level: "error",
      message: `[RecorderController] Recorder worker said nothing for ${silentMs} ms while finishing a take`,
    });
  });

  it("gives a slow finishing all the time it keeps showing signs of life, and none after its close", async () => {
    // One frame a second, so that the pump keeps the fake clock's work small.
    const { controller, worker, onFailure } = await recording({ fps: 1 });
    controller.stop();
    // Ten minutes of finishing, a sign every 20 s.
    for (let second = 0; second < 600; second += 20) {
      vi.advanceTimersByTime(20_000);
      worker.emit({ type: "finishing", packetBytes: 0 });
    }
    worker.emit({ type: "chunk", blob: new Blob(["x"]) });
    worker.emit(CLOSING);
    vi.advanceTimersByTime(10 * finishSilenceLimitMs(0));
    expect(onFailure).not.toHaveBeenCalled();
    // Silence while recording is not waited on.
    controller.start();
    vi.advanceTimersByTime(10 * finishSilenceLimitMs(0));
    expect(onFailure).not.toHaveBeenCalled();
  });

  it("allows a long take's finishing half a minute and a second for each megabyte", () => {
    expect([0, 1_000_000, 360_000_000].map(finishSilenceLimitMs)).toEqual([
      30_000, 31_000, 390_000,
    ]);
  });

  it("learns at once that the worker has ended, from the lock it held", async () => {
    const locks = new FakeLocks();
    const engine = encoderEngine({ locks });
    const onFailure = vi.fn();
    engine.controller.onFailure = onFailure;
    const ready = engine.controller.init();
    const lifeline = engine.worker.ofType("init")[0]!.message.lifeline!;
    expect(lifeline).toMatch(/^recorder-worker-/);
    locks.held.push(lifeline);
    engine.worker.emit(INIT_STATUS);
    await ready;
    await vi.advanceTimersByTimeAsync(0);
    expect(locks.waiting.has(lifeline)).toBe(true);

    locks.end(lifeline);
    await vi.advanceTimersByTimeAsync(0);
    expect(onFailure).toHaveBeenCalledWith({ kind: "gone", message: "Recorder worker ended" });
    // Told once, however many ways it shows.
    engine.controller.stop();
    vi.advanceTimersByTime(finishSilenceLimitMs(0));
    expect(onFailure).toHaveBeenCalledTimes(1);
  });

  it("ends its watch with destroy, and keeps none on a worker that holds no lock", async () => {
    const locks = new FakeLocks();
    const watched = encoderEngine({ locks });
    const onFailure = vi.fn();
    watched.controller.onFailure = onFailure;
    const ready = watched.controller.init();
    const lifeline = watched.worker.ofType("init")[0]!.message.lifeline!;
    locks.held.push(lifeline);
    watched.worker.emit(INIT_STATUS);
    await ready;
    await vi.advanceTimersByTimeAsync(0);
    watched.controller.destroy();
    locks.end(lifeline);
    await vi.advanceTimersByTimeAsync(0);
    expect(onFailure).not.toHaveBeenCalled();

    // Its lock would be granted at once and look like the worker's end.
    const unheld = encoderEngine({ locks });
    unheld.controller.onFailure = onFailure;
    const unheldReady = unheld.controller.init();
    unheld.worker.emit(INIT_STATUS);
    await unheldReady;
    await vi.advanceTimersByTimeAsync(0);
    expect(locks.waiting.has(unheld.worker.ofType("init")[0]!.message.lifeline!)).toBe(false);
    expect(onFailure).not.toHaveBeenCalled();
  });
});

describe("RecorderController pump", () => {
  it.each([
    [60, 33],
    [30, 33],
    [24, 42],
    [0, 1000],
  ])("at %i fps sends the cameras every %i ms", async (fps, interval) => {
    const { worker } = await readyEncoderEngine({ fps });
    vi.advanceTimersByTime(interval - 1);
    expect(worker.ofType("sources")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(worker.ofType("sources")).toHaveLength(1);
    vi.advanceTimersByTime(interval);
    expect(worker.ofType("sources")).toHaveLength(2);
  });

  it("holds one bitmap per camera (the older), closes the rest and transfers what it sends", async () => {
    const { worker, frames } = await readyEncoderEngine();
    const first = bitmap("a1");
    const second = bitmap("a2");
    const fromB = bitmap("b1");
    frames.deliver(cameraA, first);
    frames.deliver(cameraA, second);
    frames.deliver(cameraB, fromB);
    expect(second.close).toHaveBeenCalled();

    vi.advanceTimersByTime(33);
    const [sent] = worker.ofType("sources");
    expect(sent?.message.sources).toEqual([
      { id: "a", x: 0, y: 0, w: 960, h: 540, bitmap: first },
      { id: "b", x: 960, y: 0, w: 960, h: 540, bitmap: fromB },
    ]);
    expect(sent?.transfer).toEqual([first, fromB]);
    expect(first.close).not.toHaveBeenCalled();

    // Sent means given away: the next round has nothing to send until a new frame comes.
    const third = bitmap("a3");
    frames.deliver(cameraA, third);
    vi.advanceTimersByTime(33);
    const next = worker.ofType("sources")[1];
    expect(next?.message.sources.map((source) => source.bitmap)).toEqual([third, null]);
    expect(next?.transfer).toEqual([third]);
  });

  it("on destroy stops the pump, releases the caches, closes held bitmaps and ends the worker", async () => {
    const { controller, worker, frames } = await readyEncoderEngine();
    const held = bitmap("a1");
    frames.deliver(cameraA, held);
    controller.destroy();
    vi.advanceTimersByTime(1000);

    expect(worker.ofType("sources")).toHaveLength(0);
    expect(held.close).toHaveBeenCalled();
    for (const release of frames.releases) expect(release).toHaveBeenCalled();
    expect(worker.terminate).toHaveBeenCalled();
  });

  it("settles a set-up still waiting when destroyed", async () => {
    const { controller, worker } = encoderEngine();
    const init = controller.init();
    controller.destroy();
    await expect(init).rejects.toThrow("Recorder destroyed");
    expect(worker.terminate).toHaveBeenCalled();
  });
});

class FakeMediaRecorder {
  static supported = new Set<string>();
  static instances: FakeMediaRecorder[] = [];
  static isTypeSupported(type: string) {
    return FakeMediaRecorder.supported.has(type);
  }
  mimeType: string;
  state = "inactive";
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  start = vi.fn(() => (this.state = "recording"));
  stop = vi.fn(() => this.answerStop());
  /** What the browser sends at the end of a stop: the last piece, then "stop". */
  answerStop(...last: Blob[]) {
    this.state = "inactive";
    for (const data of last) this.ondataavailable?.({ data });
    this.onstop?.();
  }
  constructor(
    readonly stream: MediaStream,
    readonly options: MediaRecorderOptions,
  ) {
    this.mimeType = options.mimeType ?? "video/x-default";
    FakeMediaRecorder.instances.push(this);
  }
}

function mediaEngine(fps: number) {
  const context = { fillStyle: "", fillRect: vi.fn(), drawImage: vi.fn() };
  const track = { stop: vi.fn() };
  const stream = { getTracks: () => [track] } as unknown as MediaStream;
  const canvas: CompositionCanvas = {
    width: 0,
    height: 0,
    getContext: vi.fn(() => context),
    captureStream: vi.fn(() => stream),
  };
  const frames = fakeFrames();
  const controller = new RecorderControllerMR({
    width: 1920,
    height: 1080,
    fps,
    createCanvas: () => canvas,
    mediaRecorder: FakeMediaRecorder as unknown as MediaRecorderFactory,
    bindFrames: frames.bindFrames,
  });
  controller.addCamera("a", cameraA, 0, 0, 960, 540);
  controller.addCamera("b", cameraB, 960, 0, 960, 540);
  const recorder = () => FakeMediaRecorder.instances.at(-1);
  return { controller, canvas, context, track, frames, recorder };
}

describe("RecorderControllerMR", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
    FakeMediaRecorder.instances = [];
    FakeMediaRecorder.supported = new Set();
  });

  it.each([
    [["video/webm;codecs=vp9", "video/webm"], "video/webm;codecs=vp9"],
    [["video/webm;codecs=h264", "video/webm;codecs=vp8"], "video/webm;codecs=h264"],
    [["video/webm;codecs=vp8", "video/webm"], "video/webm;codecs=vp8"],
    [["video/webm"], "video/webm"],
    [["video/mp4"], undefined],
  ])("with %j supported records as %s", async (supported, mimeType) => {
    FakeMediaRecorder.supported = new Set(supported);
    const { controller, recorder } = mediaEngine(30);
    await controller.init();
    expect(recorder()?.options).toEqual(
      mimeType ? { mimeType, videoBitsPerSecond: 5_000_000 } : { videoBitsPerSecond: 5_000_000 },
    );
  });

  it.each([
    [30, 5_000_000],
    [60, 10_000_000],
  ])(
    "at %i fps records %i bit/s from a canvas stream at that rate, in pieces of a second",
    async (fps, bitrate) => {
      const { controller, canvas, recorder } = mediaEngine(fps);
      await controller.init();
      controller.start();
      expect(canvas.captureStream).toHaveBeenCalledWith(fps);
      expect([canvas.width, canvas.height]).toEqual([1920, 1080]);
      expect(recorder()?.options.videoBitsPerSecond).toBe(bitrate);
      expect(recorder()?.start).toHaveBeenCalledWith(1000);
      controller.destroy();
    },
  );

  it("hands over one file of all pieces at the stop, in the recorder's type", async () => {
    FakeMediaRecorder.supported = new Set(["video/webm;codecs=vp9"]);
    const { controller, recorder } = mediaEngine(30);
    const onChunk = vi.fn();
    controller.onChunk = onChunk;
    await controller.init();
    controller.start();
    recorder()?.ondataavailable?.({ data: new Blob(["ab"]) });
    recorder()?.ondataavailable?.({ data: new Blob([]) });
    recorder()?.ondataavailable?.({ data: new Blob(["cd"]) });
    controller.stop();

    const [file] = onChunk.mock.calls[0] as [Blob];
    expect(file.type).toBe("video/webm;codecs=vp9");
    await expect(file.text()).resolves.toBe("abcd");

    controller.start();
    controller.stop();
    expect((onChunk.mock.calls[1] as [Blob])[0].size).toBe(0);
  });

  it("draws the newest bitmap of each camera at the frame rate and closes the ones replaced", async () => {
    const { controller, context, frames } = mediaEngine(30);
    await controller.init();
    const old = bitmap("a1");
    const newest = bitmap("a2");
    frames.deliver(cameraA, old);
    frames.deliver(cameraA, newest);
    expect(old.close).toHaveBeenCalled();

    controller.start();
    vi.advanceTimersByTime(1010);
    // 30 deadlines, one period apart from one period after the start (the last at 1000 ms).
    expect(context.fillRect).toHaveBeenCalledTimes(30);
    expect(context.drawImage).toHaveBeenCalledTimes(30);
    expect(context.drawImage).toHaveBeenLastCalledWith(newest, 0, 0, 960, 540);
    expect(newest.close).not.toHaveBeenCalled();

    controller.stop();
    vi.advanceTimersByTime(1000);
    expect(context.fillRect).toHaveBeenCalledTimes(30);
  });

  it("on destroy releases the caches, closes the bitmaps and ends the canvas stream", async () => {
    const { controller, frames, track } = mediaEngine(30);
    await controller.init();
    const held = bitmap("b1");
    frames.deliver(cameraB, held);
    controller.destroy();
    expect(held.close).toHaveBeenCalled();
    for (const release of frames.releases) expect(release).toHaveBeenCalled();
    expect(track.stop).toHaveBeenCalled();
  });
});

describe("RecorderControllerMR finishing", () => {
  const LIMIT_MS = finishSilenceLimitMs(0);
  const GIVEN_UP = {
    kind: "gone",
    message: `Media recorder said nothing for ${LIMIT_MS} ms while finishing a take`,
  };

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
    FakeMediaRecorder.instances = [];
    FakeMediaRecorder.supported = new Set(["video/webm;codecs=vp9"]);
  });

  /** A take on a recorder whose stop is answered only when the test says so. */
  async function recording() {
    const engine = mediaEngine(30);
    const onChunk = vi.fn();
    const onFailure = vi.fn();
    engine.controller.onChunk = onChunk;
    engine.controller.onFailure = onFailure;
    await engine.controller.init();
    const recorder = engine.recorder()!;
    recorder.stop.mockImplementation(() => {});
    engine.controller.start();
    const piece = (text: string) => recorder.ondataavailable?.({ data: new Blob([text]) });
    return { ...engine, recorder, piece, onChunk, onFailure };
  }

  it.each([
    { case: "no piece at all", before: [], after: [], file: null },
    { case: "pieces recorded before the stop", before: ["ab", "cd"], after: [], file: "abcd" },
    { case: "a piece after the stop", before: ["ab"], after: ["cd"], file: "abcd" },
  ])(
    "gives up a stop never answered after $case, keeping what was delivered and nothing later",
    async ({ before, after, file }) => {
      const { controller, recorder, piece, onChunk, onFailure } = await recording();
      for (const text of before) piece(text);
      controller.stop();
      // The silence counts from the stop, or from the last piece after it.
      if (after.length > 0) vi.advanceTimersByTime(20_000);
      for (const text of after) piece(text);
      vi.advanceTimersByTime(LIMIT_MS - 1);
      expect(onFailure).not.toHaveBeenCalled();
      expect(onChunk).not.toHaveBeenCalled();

      vi.advanceTimersByTime(1);
      expect(onFailure).toHaveBeenCalledWith(GIVEN_UP);
      if (file === null) {
        expect(onChunk).not.toHaveBeenCalled();
      } else {
        expect(onChunk).toHaveBeenCalledTimes(1);
        const [kept, unfinished] = onChunk.mock.calls[0] as [Blob, boolean];
        await expect(kept.text()).resolves.toBe(file);
        expect(kept.type).toBe("video/webm;codecs=vp9");
        expect(unfinished).toBe(true);
        // The file is in before the failure ends the take.
        expect(onChunk.mock.invocationCallOrder[0]).toBeLessThan(
          onFailure.mock.invocationCallOrder[0]!,
        );
      }

      // The recorder wakes up after all: its answer is no second file.
      recorder.answerStop(new Blob(["ef"]));
      vi.advanceTimersByTime(10 * LIMIT_MS);
      expect(onChunk).toHaveBeenCalledTimes(file === null ? 0 : 1);
      expect(onFailure).toHaveBeenCalledTimes(1);
    },
  );

  it("gives a slow stop all the time its pieces keep coming, and watches nothing after its close", async () => {
    const { controller, recorder, piece, onChunk, onFailure } = await recording();
    controller.stop();
    // Ten minutes of finishing, a piece every 20 s.
    for (let second = 0; second < 600; second += 20) {
      vi.advanceTimersByTime(20_000);
      piece("x");
    }
    recorder.answerStop(new Blob(["y"]));
    expect(onChunk).toHaveBeenCalledTimes(1);
    const [file, unfinished] = onChunk.mock.calls[0] as [Blob, boolean | undefined];
    await expect(file.text()).resolves.toBe(`${"x".repeat(30)}y`);
    expect(unfinished).toBeUndefined();

    vi.advanceTimersByTime(10 * LIMIT_MS);
    // Silence while recording is not waited on.
    controller.start();
    vi.advanceTimersByTime(LIMIT_MS);
    controller.destroy();
    expect(onFailure).not.toHaveBeenCalled();
  });

  it("ends its watch with destroy", async () => {
    const { controller, onFailure } = await recording();
    controller.stop();
    controller.destroy();
    vi.advanceTimersByTime(10 * LIMIT_MS);
    expect(onFailure).not.toHaveBeenCalled();
  });
});
