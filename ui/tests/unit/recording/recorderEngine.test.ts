import { describe, expect, it } from "vitest";
import type { RecorderInitMsg } from "../../../src/recording/recorderMessages";
import {
  INIT_1080P_60,
  PACKET_BYTES,
  bitmap,
  createHarness,
  speeds,
  type Harness,
} from "./recorderFakes";

const START = { type: "start" } as const;
const STOP = { type: "stop" } as const;
const REQUEST_STATUS = { type: "requestStatus" } as const;
const SET_UP_FAILED = "Failed to initialize encoder: Error: configure refused";

/** Clock time after a start until frame `count - 1` is due (and frame `count` is not). */
function framesAt(count: number, fps = 60): number {
  return Math.floor((count * 1000) / fps) + 1;
}

async function microtasks(): Promise<void> {
  for (let round = 0; round < 50; round += 1) await Promise.resolve();
}

async function started(init: RecorderInitMsg = INIT_1080P_60): Promise<Harness> {
  const h = createHarness();
  h.send(init, START);
  await h.idle();
  return h;
}

function timestamps(h: Harness, encoder = h.encoder()): number[] {
  return encoder.encoded.map((frame) => frame.timestamp);
}

describe("message order", () => {
  it("holds a start and a stop sent during the probe until the probe has finished", async () => {
    const h = createHarness();
    h.msPerFrame = speeds({ 1920: 50, 1280: 90 });
    let release = () => {};
    h.flushGate = new Promise((resolve) => (release = resolve));
    h.send({ ...INIT_1080P_60, resolution: "auto" }, START, STOP);
    await microtasks();

    expect(h.encoders).toHaveLength(1);
    expect(h.pendingTicks()).toBe(0);
    expect(h.statuses()).toEqual([]);

    h.flushGate = null;
    release();
    await h.idle();

    const types = h.posts.map((post) => post.type).filter((type) => type !== "finishing");
    expect(types.slice(-3)).toEqual(["status", "chunk", "status"]);
    const [initStatus, closing] = h.statuses();
    expect(initStatus?.probeFps).toBeCloseTo(90);
    // The take began after the probe had used its clock time.
    expect(closing).toMatchObject({ wallClockMs: 0, videoDurationMs: 0 });
    expect(h.muxers.map((muxer) => muxer.finalized)).toEqual([false, false, true]);
  });

  it("posts a take's file complete before a start sent right after its stop begins the next", async () => {
    const h = await started();
    h.runFor(framesAt(5));
    let release = () => {};
    h.flushGate = new Promise((resolve) => (release = resolve));
    h.send(STOP, START);
    await microtasks();
    expect(h.chunks()).toHaveLength(0);
    expect(h.encoders).toHaveLength(1);

    h.flushGate = null;
    release();
    await h.idle();
    h.runFor(framesAt(3));

    const chunkAt = h.log.indexOf("chunk");
    expect(chunkAt).toBeGreaterThan(-1);
    const closingAt = h.log.indexOf("status", chunkAt);
    expect(closingAt).toBeGreaterThan(chunkAt);
    expect(h.log.indexOf("encoder 1")).toBeGreaterThan(closingAt);
    const [first, second] = h.muxers;
    expect(first?.added.map((chunk) => chunk.timestamp)).toEqual([0, 16667, 33334, 50001, 66668]);
    expect(first?.finalized).toBe(true);
    expect(second?.finalized).toBe(false);
    expect(timestamps(h)).toEqual([0, 16667, 33334]);
  });

  it("ignores a second start during a take, keeping one clock and one file", async () => {
    const h = await started();
    h.runFor(framesAt(2));
    h.send(START);
    await h.idle();
    h.runFor(framesAt(4) - framesAt(2));
    h.send(STOP);
    await h.idle();

    expect(h.encoders).toHaveLength(1);
    expect(timestamps(h)).toEqual([0, 16667, 33334, 50001]);
    expect(h.chunks()).toHaveLength(1);
  });
});

describe("resolution", () => {
  it.each([
    {
      name: "steps down to the first rung whose probe keeps up",
      init: { resolution: "auto", fps: 60 },
      speed: { 1920: 50, 1280: 90 },
      config: { codec: "vp09.00.10.08", width: 1280, height: 720, bitrate: 6_000_000 },
      warns: ["Probe failed at 1080p: 50.0fps < 72fps threshold, stepping down"],
      choice: "Adaptive resolution: 1080p -> 720p (probe: 50.0fps < 72fps threshold)",
      probeFps: 90,
      encoders: 3,
    },
    {
      name: "keeps 1080p when its probe reaches the threshold",
      init: { resolution: "auto", fps: 30, codec: "h264" },
      speed: { 1920: 40 },
      config: { codec: "avc1.640028", width: 1920, height: 1080, bitrate: 5_000_000 },
      warns: [],
      choice: "Adaptive resolution: 1080p (probe: 40.0fps, threshold: 36fps)",
      probeFps: 40,
      encoders: 2,
    },
    {
      name: "records at 240p when no rung keeps up",
      init: { resolution: "auto", fps: 60 },
      speed: { 1920: 30, 1280: 30, 960: 30, 640: 30, 426: 30 },
      config: { codec: "vp09.00.10.08", width: 426, height: 240, bitrate: 1_400_000 },
      warns: ["1080p", "720p", "540p", "360p"].map(
        (rung) => `Probe failed at ${rung}: 30.0fps < 72fps threshold, stepping down`,
      ),
      choice: "Adaptive resolution: 1080p -> 240p (probe: 30.0fps < 72fps threshold)",
      probeFps: 30,
      encoders: 6,
    },
    {
      name: "takes the bit rate of init over the ladder's",
      init: { resolution: "auto", fps: 60, bitrate: 2_500_000, codecString: "vp09.00.41.08" },
      speed: { 1920: 50, 1280: 90 },
      config: { codec: "vp09.00.41.08", width: 1280, height: 720, bitrate: 2_500_000 },
      warns: ["Probe failed at 1080p: 50.0fps < 72fps threshold, stepping down"],
      choice: "Adaptive resolution: 1080p -> 720p (probe: 50.0fps < 72fps threshold)",
      probeFps: 90,
      encoders: 3,
    },
    {
      name: "records a fixed rung without a probe",
      init: { resolution: "540p", fps: 30, codec: "h264", hardwareAcceleration: "prefer-software" },
      speed: {},
      config: {
        codec: "avc1.640028",
        width: 960,
        height: 540,
        bitrate: 2_000_000,
        hardwareAcceleration: "prefer-software",
      },
      warns: [],
      choice: "Fixed resolution: 960x540 (540p), bitrate=2000000bps, hwAccel=prefer-software",
      probeFps: 0,
      encoders: 1,
    },
    {
      name: "takes the bit rate of init at a fixed rung",
      init: {
        resolution: "360p",
        fps: 60,
        bitrate: 800_000,
        codec: "h264",
        codecString: "avc1.4d4028",
      },
      speed: {},
      config: { codec: "avc1.4d4028", width: 640, height: 360, bitrate: 800_000 },
      warns: [],
      choice: "Fixed resolution: 640x360 (360p), bitrate=800000bps, hwAccel=no-preference",
      probeFps: 0,
      encoders: 1,
    },
  ] as const)("$name", async ({ init, speed, config, warns, choice, probeFps, encoders }) => {
    const h = createHarness();
    h.msPerFrame = speeds(speed);
    h.send({ type: "init", width: 1920, height: 1080, codec: "vp9", gopSeconds: 2, ...init });
    await h.idle();

    const recording = h.encoder();
    expect(h.encoders).toHaveLength(encoders);
    expect(recording.config).toStrictEqual({
      hardwareAcceleration: "no-preference",
      ...config,
      framerate: init.fps,
      latencyMode: "realtime",
    });
    expect(h.canvases.at(-1)).toMatchObject({ width: config.width, height: config.height });
    expect(h.diagnostics("warn")).toEqual(warns);
    expect(h.diagnostics("info")).toContain(choice);
    expect(h.diagnostics("info").at(-1 - Number(init.resolution !== "auto"))).toBe(
      `Encoder config: codec=${config.codec}, ${config.width}x${config.height}@${init.fps}fps, ` +
        `${config.bitrate}bps, hwAccel=${recording.config?.hardwareAcceleration}, ua=TestAgent/1.0`,
    );
    expect(h.statuses()).toHaveLength(1);
    expect(h.statuses()[0]?.probeFps).toBeCloseTo(probeFps);
    expect(h.encoders.slice(0, -1).every((probe) => probe.closed)).toBe(true);
  });

  it("keeps every probe frame out of the take's file", async () => {
    const h = createHarness();
    h.msPerFrame = speeds({ 1920: 50, 1280: 90 });
    h.send({ ...INIT_1080P_60, resolution: "auto" }, START);
    await h.idle();
    h.runFor(framesAt(3));
    h.send(STOP);
    await h.idle();

    const probeGrid = Array.from({ length: 10 }, (_, index) => index * 16667);
    for (const probe of h.encoders.slice(0, 2)) {
      expect(probe.encoded.map((frame) => frame.timestamp)).toEqual(probeGrid);
      expect(probe.encoded.map((frame) => frame.keyFrame)).toEqual([true, ...Array(9).fill(false)]);
      expect(probe.closed).toBe(true);
    }
    expect(h.canvases[0]?.fills[0]).toBe("#222");
    const probeMuxers = h.muxers.slice(0, 2);
    expect(probeMuxers.map((muxer) => [muxer.cancelled, muxer.finalized])).toEqual([
      [true, false],
      [true, false],
    ]);
    const file = h.muxers[2];
    expect(file?.finalized).toBe(true);
    expect(file?.added.map((chunk) => chunk.timestamp)).toEqual([0, 16667, 33334]);
    expect(file?.added[0]?.metadata?.decoderConfig).toBeDefined();
    expect(h.console.log).toHaveBeenCalledWith(
      "[RecorderWorker] Encoder probe: 10 frames in 200.0ms = 50.0fps",
    );
    expect(h.frames.every((frame) => frame.closed)).toBe(true);
  });
});

describe("frame clock", () => {
  it.each([
    { fps: 60, frames: 241, duration: 16667, keys: [0, 120, 240] },
    { fps: 30, frames: 121, duration: 33333, keys: [0, 60, 120] },
  ])("puts $fps fps frames on a $duration µs grid with key frames at $keys", async (take) => {
    const h = await started({ ...INIT_1080P_60, fps: take.fps });
    h.runFor(framesAt(take.frames, take.fps));

    const frames = h.encoder().encoded;
    expect(frames.map((frame) => frame.timestamp)).toEqual(
      Array.from({ length: take.frames }, (_, index) => index * take.duration),
    );
    expect(frames.flatMap((frame, index) => (frame.keyFrame ? [index] : []))).toEqual(take.keys);
    expect(h.diagnostics("info")).toContainEqual(
      expect.stringMatching(
        new RegExp(
          `^Frame ${take.fps * 2}: queueSize=0, encoded=${take.fps * 2}, dropped=0, ` +
            `throughput=${take.fps}\\.0fps$`,
        ),
      ),
    );
  });

  it.each([
    { queue: 2, encoded: 1, dropped: 0, encodeQueueMax: 2 },
    { queue: 3, encoded: 0, dropped: 1, encodeQueueMax: 0 },
  ])("with $queue frames queued: $encoded encoded, $dropped dropped", async (take) => {
    const h = await started();
    h.encoder().encodeQueueSize = take.queue;
    h.runFor(framesAt(1));
    h.send(REQUEST_STATUS);
    await h.idle();

    expect(h.statuses().at(-1)).toMatchObject({
      framesProduced: 1,
      framesEncoded: take.encoded,
      framesDropped: take.dropped,
      encodeQueueMax: take.encodeQueueMax,
    });
  });

  it("leaves a dropped frame's slot empty and asks for no key frame until the next multiple", async () => {
    const h = await started();
    h.encoder().encodeQueueSize = 3;
    h.runFor(framesAt(1));
    h.encoder().encodeQueueSize = 0;
    h.runFor(framesAt(3) - framesAt(1));

    expect(h.encoder().encoded).toEqual([
      { timestamp: 16667, keyFrame: false },
      { timestamp: 33334, keyFrame: false },
    ]);
  });

  it("catches up at once on a tick up to two periods late", async () => {
    const h = await started();
    h.clock.advance(51);
    h.runDue();
    expect(timestamps(h)).toEqual([0, 16667, 33334]);

    h.runFor(15);
    expect(timestamps(h)).toHaveLength(3);
    h.runFor(1);
    expect(timestamps(h)).toHaveLength(4);
  });

  it("gives up the lost periods when further behind, so the video is shorter than the take", async () => {
    const h = await started();
    h.clock.advance(100);
    h.runDue();
    expect(timestamps(h)).toEqual([0]);

    h.runFor(16);
    expect(timestamps(h)).toEqual([0]);
    h.runFor(1);
    expect(timestamps(h)).toEqual([0, 16667]);

    h.send(STOP);
    await h.idle();
    expect(h.statuses().at(-1)).toMatchObject({ wallClockMs: 117, videoDurationMs: 33.334 });
  });
});

describe("sources", () => {
  it("scales the layout's rectangles to the recording size and leaves a camera without a picture black", async () => {
    const h = createHarness();
    const front = bitmap("front");
    h.send(
      { ...INIT_1080P_60, resolution: "240p" },
      {
        type: "sources",
        sources: [
          { id: "front", x: 960, y: 540, w: 960, h: 540, bitmap: front },
          { id: "side", x: 100, y: 0, w: 860, h: 540, bitmap: null },
        ],
      },
      START,
    );
    await h.idle();
    h.runFor(framesAt(1));

    const canvas = h.canvases.at(-1);
    expect(canvas?.fills.at(-1)).toBe("#000");
    expect(canvas?.draws).toEqual([{ bitmap: front, x: 213, y: 120, w: 213, h: 120 }]);
  });

  it("closes a camera's replaced bitmap and keeps its last one while no new one comes", async () => {
    const h = createHarness();
    const [first, second] = [bitmap("first"), bitmap("second")];
    const rect = { id: "front", x: 0, y: 0, w: 1920, h: 1080 };
    h.send(
      INIT_1080P_60,
      { type: "sources", sources: [{ ...rect, bitmap: first }] },
      { type: "sources", sources: [{ ...rect, bitmap: second }] },
      { type: "sources", sources: [{ ...rect, bitmap: second }] },
      { type: "sources", sources: [{ ...rect, bitmap: null }] },
      START,
    );
    await h.idle();
    h.runFor(framesAt(1));

    expect(first.close).toHaveBeenCalledTimes(1);
    expect(second.close).not.toHaveBeenCalled();
    expect(h.canvases.at(-1)?.draws.map((draw) => draw.bitmap)).toEqual([second]);
  });
});

describe("status", () => {
  it("reports what each occasion calls for", async () => {
    const h = createHarness();
    const counters = { framesDropped: 0, encodeQueueMax: 0, avgEncodeMs: 0 };
    const zero = { ...counters, framesProduced: 0, framesEncoded: 0 };
    h.send(INIT_1080P_60, REQUEST_STATUS, START);
    await h.idle();
    h.runFor(framesAt(60));
    h.send(REQUEST_STATUS, STOP, REQUEST_STATUS);
    await h.idle();

    const take = { ...counters, framesProduced: 60, framesEncoded: 60 };
    expect(h.statuses()).toStrictEqual([
      { ...zero, actualFps: 0, probeFps: 0 },
      { ...zero, actualFps: 0 },
      { ...take, actualFps: 60 / 1.001, wallClockMs: 1001 },
      { ...take, actualFps: 60 / 1.001, wallClockMs: 1001, videoDurationMs: 1000.02 },
      { ...zero, actualFps: 0 },
    ]);
  });
});

describe("take files and failures", () => {
  it.each([
    { codec: "vp9", type: "video/webm" },
    { codec: "h264", type: "video/mp4" },
  ] as const)("posts one $type file of a $codec take", async ({ codec, type }) => {
    const h = await started({ ...INIT_1080P_60, codec });
    h.runFor(framesAt(2));
    h.send(STOP);
    await h.idle();

    expect(h.muxers[0]?.options).toEqual({ codec, fps: 60, onWrite: expect.any(Function) });
    expect(h.chunks().map((blob) => blob.type)).toEqual([type]);
    expect(h.chunks()[0]?.size).toBe(3);
    expect(h.encoder().closed).toBe(true);
  });

  it("posts no file after an encoder error before any packet, counts every later frame as dropped and sets up anew", async () => {
    const h = await started();
    h.runFor(framesAt(3));
    h.encoder().fail("GPU lost");
    h.runFor(framesAt(5) - framesAt(3));
    h.send(STOP);
    await h.idle();

    expect(h.diagnostics("error")).toEqual([
      "VideoEncoder error: Error: GPU lost",
      "Encoder is null during recording, cannot encode frame",
      "Encoder is null during recording, cannot encode frame",
    ]);
    expect(h.chunks()).toEqual([]);
    expect(h.statuses().at(-1)).toMatchObject({
      framesProduced: 5,
      framesEncoded: 3,
      framesDropped: 2,
      videoDurationMs: 83.335,
    });
    expect(h.muxers[0]).toMatchObject({ finalized: false, cancelled: true });

    h.send(START);
    await h.idle();
    expect(h.encoders).toHaveLength(2);
    expect(h.muxers).toHaveLength(2);
  });

  // Three frames reach the file (or none), then the take breaks; two more frames follow before
  // the stop. What the file already holds is finished as a take cut short where it ends; where
  // the file cannot be finished, none is posted.
  it.each([
    { fault: "encoder error", delivered: 3, cutShortAtMs: 50.001 },
    { fault: "flush refused", delivered: 3, cutShortAtMs: 50.001 },
    { fault: "encoder error", delivered: 0, cutShortAtMs: null },
    { fault: "flush refused", delivered: 0, cutShortAtMs: null },
    { fault: "finalize refused", delivered: 3, cutShortAtMs: null },
    { fault: "no buffer", delivered: 3, cutShortAtMs: null },
  ] as const)(
    "$fault with $delivered packets in the file: cut short at $cutShortAtMs ms (null: no file)",
    async ({ fault, delivered, cutShortAtMs }) => {
      const h = await started();
      h.runFor(framesAt(3));
      if (delivered > 0) h.encoder().deliver();
      await microtasks();
      if (fault === "encoder error") h.encoder().fail("GPU lost");
      h.failFlush = fault === "flush refused";
      h.failFinalize = fault === "finalize refused";
      h.noBuffer = fault === "no buffer";
      h.runFor(framesAt(5) - framesAt(3));
      h.send(STOP);
      await h.idle();

      const [closing] = h.statuses().slice(-1);
      expect(closing).toMatchObject({ framesProduced: 5, videoDurationMs: 83.335 });
      expect(closing?.cutShortAtMs).toBe(cutShortAtMs ?? undefined);
      expect(h.chunks()).toHaveLength(cutShortAtMs === null ? 0 : 1);
      if (cutShortAtMs !== null) expect(h.muxers[0]?.added).toHaveLength(3);
      // A failed encoder has closed itself; one that only failed its flush is closed here.
      if (fault !== "encoder error") expect(h.encoder().closed).toBe(true);
      if (fault === "finalize refused") {
        expect(h.diagnostics("error")).toContain(
          "Failed to finish recording: Error: finalize refused",
        );
      }
      if (fault === "flush refused") {
        expect(h.diagnostics("error")).toContain("Failed to flush encoder: Error: flush refused");
      }

      // The next take has an encoder and a file of its own, whole.
      h.failFlush = h.failFinalize = h.noBuffer = false;
      const before = h.chunks().length;
      h.send(START);
      await h.idle();
      h.runFor(framesAt(2));
      h.send(STOP);
      await h.idle();
      expect(h.encoders).toHaveLength(2);
      expect(h.chunks()).toHaveLength(before + 1);
      expect(h.statuses().at(-1)?.cutShortAtMs).toBeUndefined();
    },
  );

  it("counts a frame the encoder refuses as dropped", async () => {
    const h = await started();
    h.failEncode = true;
    h.runFor(framesAt(1));
    h.send(REQUEST_STATUS);
    await h.idle();

    expect(h.diagnostics("error")).toEqual(["Failed to encode frame: Error: encode refused"]);
    expect(h.statuses().at(-1)).toMatchObject({
      framesProduced: 1,
      framesEncoded: 0,
      framesDropped: 1,
    });
    expect(h.frames.every((frame) => frame.closed)).toBe(true);
  });

  it("posts the closing status without a file when the muxer gives no buffer", async () => {
    const h = await started();
    h.noBuffer = true;
    h.runFor(framesAt(1));
    h.send(STOP);
    await h.idle();

    expect(h.console.warn).toHaveBeenCalledWith("[RecorderWorker] No buffer after finalize");
    expect(h.chunks()).toEqual([]);
    expect(h.statuses().at(-1)).toMatchObject({ framesEncoded: 1, videoDurationMs: 0 + 16.667 });
  });

  it("names a set-up failure during init and posts no status", async () => {
    const h = createHarness();
    h.failConfigure = true;
    h.send({ ...INIT_1080P_60, resolution: "auto" });
    await h.idle();

    expect(h.statuses()).toEqual([]);
    expect(h.diagnostics("error")).toEqual([SET_UP_FAILED]);
    expect(h.console.error).toHaveBeenCalledWith(
      "[RecorderWorker] Failed to initialize encoder:",
      expect.any(Error),
    );
    expect(h.encoder().closed).toBe(true);
    expect(h.muxers[0]?.cancelled).toBe(true);
  });

  it("reports a start whose encoder cannot be set up, starts no clock and still answers the stop", async () => {
    const h = await started();
    h.runFor(framesAt(1));
    h.send(STOP);
    await h.idle();
    h.runDue();
    h.failConfigure = true;
    h.send(START);
    await h.idle();

    expect(h.pendingTicks()).toBe(0);
    expect(h.diagnostics("error")).toEqual([SET_UP_FAILED]);
    expect(h.posts.at(-1)).toEqual({ type: "startFailed", message: "Error: configure refused" });

    h.send(STOP);
    await h.idle();
    expect(h.chunks()).toHaveLength(1);
    expect(h.statuses().at(-1)).toMatchObject({
      framesProduced: 0,
      wallClockMs: 0,
      videoDurationMs: 0,
    });
  });
});

describe("signs of life while a stop is finished", () => {
  const signs = (h: Harness) =>
    h.posts.flatMap((post) => (post.type === "finishing" ? [post.packetBytes] : []));

  it("says so as the stop begins, as packets come out, and before the file is handed over", async () => {
    const h = await started();
    h.runFor(framesAt(30));
    // The flush takes 300 ms before its first packet.
    h.msPerFrame = () => 10;
    h.send(REQUEST_STATUS);
    await h.idle();
    // Recording is no finishing: the main thread is waiting for nothing yet.
    expect(signs(h)).toEqual([]);

    let release = () => {};
    h.flushGate = new Promise((resolve) => (release = resolve));
    h.send(STOP);
    await microtasks();
    expect(signs(h)).toEqual([0]);

    h.flushGate = null;
    release();
    await h.idle();
    const types = h.posts.map((post) => post.type);
    const closing = types.lastIndexOf("status");
    expect(types.slice(types.indexOf("finishing"), closing + 1)).toEqual([
      "finishing",
      "finishing",
      "finishing",
      "chunk",
      "status",
    ]);
    // The encoder's 30 packets came out together: one sign for them all.
    expect(signs(h)).toEqual([0, PACKET_BYTES, 30 * PACKET_BYTES]);

    h.send(START, REQUEST_STATUS);
    await h.idle();
    h.runFor(framesAt(2));
    expect(signs(h)).toHaveLength(3);
  });

  it("keeps saying so through a long finalising, at most four times a second", async () => {
    const h = await started();
    h.runFor(framesAt(1));
    h.finalizeWrites = [100, 100, 100, 1000, 5000, 10];
    h.send(STOP);
    await h.idle();

    // The stop's start; the writes 301, 1301 and 6301 ms in (the others came too soon after a
    // sign); and the hand-over of the file.
    expect(signs(h)).toEqual([0, ...Array(4).fill(PACKET_BYTES)]);
  });
});

describe("the lifeline", () => {
  it("is taken before the end of init is reported, and a refused one only costs a warning", async () => {
    const h = createHarness();
    let grant = () => {};
    h.lifelineGate = new Promise((resolve) => (grant = resolve));
    h.send({ ...INIT_1080P_60, lifeline: "recorder-worker-1" });
    await microtasks();
    expect(h.statuses()).toEqual([]);
    expect(h.encoders).toHaveLength(0);

    grant();
    await h.idle();
    expect(h.lifelines).toEqual(["recorder-worker-1"]);
    expect(h.statuses()).toHaveLength(1);

    const refused = createHarness();
    refused.lifelineGate = Promise.reject(new Error("no locks here"));
    refused.send({ ...INIT_1080P_60, lifeline: "recorder-worker-2" });
    await refused.idle();
    expect(refused.console.warn).toHaveBeenCalledWith(
      "[RecorderWorker] Could not take the lifeline lock:",
      expect.any(Error),
    );
    expect(refused.statuses()).toHaveLength(1);
  });
});
