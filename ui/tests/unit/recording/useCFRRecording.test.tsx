import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecordingEngine } from "../../../src/lib/appSettings";
import { useCFRRecording, type UseCFRRecordingOptions } from "../../../src/hooks/useCFRRecording";
import type { WorkerToMainStatus } from "../../../src/recording/recorderMessages";

const fakes = vi.hoisted(() => {
  class FakeRecorder {
    static made: FakeRecorder[] = [];
    onChunk: ((blob: Blob, unfinished?: boolean) => void) | null = null;
    onStatus: ((status: unknown) => void) | null = null;
    onDiagnostic: unknown = null;
    onFailure: ((failure: unknown) => void) | null = null;
    cameras: Array<[string, unknown, number, number, number, number]> = [];
    resolveInit: () => void = () => {};
    rejectInit: (error: Error) => void = () => {};
    init = vi.fn(
      () =>
        new Promise<void>((resolve, reject) => {
          this.resolveInit = resolve;
          this.rejectInit = reject;
        }),
    );
    start = vi.fn();
    stop = vi.fn();
    destroy = vi.fn();
    requestStatus = vi.fn();
    constructor(
      readonly engine: string,
      readonly options: Record<string, unknown>,
    ) {
      FakeRecorder.made.push(this);
    }
    addCamera(id: string, video: unknown, x: number, y: number, w: number, h: number) {
      this.cameras.push([id, video, x, y, w, h]);
    }
  }
  return {
    FakeRecorder,
    invoke: vi.fn(async () => null),
    toastError: vi.fn(),
    toastInfo: vi.fn(),
    toastDismiss: vi.fn(),
    getBestRecordingCodec: vi.fn(async () => ({ codec: "vp9", codecString: "vp09.00.10.08" })),
  };
});

vi.mock("../../../src/lib/nativeInvoke", () => ({ invoke: fakes.invoke }));
vi.mock("sonner", () => ({
  toast: { error: fakes.toastError, info: fakes.toastInfo, dismiss: fakes.toastDismiss },
}));
vi.mock("../../../src/recording/RecorderController", () => ({
  RecorderController: class extends fakes.FakeRecorder {
    constructor(options: Record<string, unknown>) {
      super("webcodecs", options);
    }
  },
}));
vi.mock("../../../src/recording/RecorderControllerMR", () => ({
  RecorderControllerMR: class extends fakes.FakeRecorder {
    constructor(options: Record<string, unknown>) {
      super("mediarecorder", options);
    }
  },
}));
vi.mock("../../../src/recording/codecSupport", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../../src/recording/codecSupport")>()),
  getBestRecordingCodec: fakes.getBestRecordingCodec,
}));
// A stand-in layout: each ready camera in request order gets the next 960-wide cell.
vi.mock("../../../src/utils/videoLayout", () => ({
  calculateVideoLayout: (
    cameras: readonly string[],
    videos: ReadonlyMap<string, { videoWidth: number; videoHeight: number; readyState: number }>,
  ) =>
    cameras
      .filter((id) => {
        const video = videos.get(id);
        return video !== undefined && video.videoWidth > 0 && video.readyState >= 2;
      })
      .map((uuid, index) => ({
        uuid,
        x: index * 960,
        y: 0,
        width: 960,
        height: 540,
        aspectRatio: 16 / 9,
      })),
}));

const { FakeRecorder, invoke, toastError, toastInfo, toastDismiss, getBestRecordingCodec } = fakes;

class FakeVideo extends EventTarget {
  videoWidth = 1280;
  videoHeight = 720;
  readyState = 4;
}

function status(figures: Partial<WorkerToMainStatus>): WorkerToMainStatus {
  return {
    framesProduced: 0,
    framesEncoded: 0,
    framesDropped: 0,
    encodeQueueMax: 0,
    avgEncodeMs: 0,
    actualFps: 0,
    ...figures,
  };
}

const CLOSING = status({
  framesProduced: 300,
  framesEncoded: 300,
  wallClockMs: 10_100,
  videoDurationMs: 9_966.6,
});

function setup(overrides: Partial<UseCFRRecordingOptions> = {}, notReady: string[] = []) {
  const videos = new Map<string, HTMLVideoElement>();
  for (const id of ["a", "b"]) {
    const video = new FakeVideo();
    if (notReady.includes(id)) Object.assign(video, { readyState: 0, videoWidth: 0 });
    videos.set(id, video as unknown as HTMLVideoElement);
  }
  const cancelRef = { current: false };
  const initialProps: UseCFRRecordingOptions = {
    frameRate: 60,
    recordingEngine: "webcodecs",
    recordingResolution: "auto",
    recordingCodec: "auto",
    hardwareAcceleration: "no-preference",
    recordingBitrateMbps: 0,
    videoRefs: { current: videos },
    cameras: ["a", "b"],
    layout: "sideBySide",
    cancelRef,
    ...overrides,
  };
  const hook = renderHook((props: UseCFRRecordingOptions) => useCFRRecording(props), {
    initialProps,
  });
  const update = (changes: Partial<UseCFRRecordingOptions>) =>
    hook.rerender({ ...initialProps, ...changes });
  return { ...hook, videos, cancelRef, update, props: initialProps };
}

const made = () => FakeRecorder.made;
const last = () => {
  const recorder = FakeRecorder.made.at(-1);
  if (!recorder) throw new Error("no recorder was made");
  return recorder;
};

/** Lets the preparation reach `init` (the codec question is asynchronous). */
async function settle() {
  await act(async () => {
    for (let turn = 0; turn < 5; turn += 1) await Promise.resolve();
  });
}

async function ready() {
  await settle();
  await act(async () => last().resolveInit());
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("VideoEncoder", class {});
  FakeRecorder.made = [];
  for (const level of ["log", "info", "warn", "error"] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
  invoke.mockClear();
  toastError.mockClear();
  toastInfo.mockClear();
  toastDismiss.mockClear();
  getBestRecordingCodec.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("engine and configuration", () => {
  it.each([
    ["webcodecs", true, "webcodecs"],
    ["webcodecs", false, "mediarecorder"],
    ["mediarecorder", true, "mediarecorder"],
  ] as const)("setting %s with an encoder: %s → %s", async (setting, encoder, engine) => {
    if (!encoder) vi.stubGlobal("VideoEncoder", undefined);
    const { result } = setup({ recordingEngine: setting as RecordingEngine });
    await ready();
    expect(result.current.engine).toBe(engine);
    expect(made().map((recorder) => recorder.engine)).toEqual([engine]);
    expect(console.log).toHaveBeenCalledWith(
      `[CFR_RECORDING] Initialized ${engine} recorder @ 60fps`,
    );
  });

  it("asks for the codec at the recording's size and rate and hands the worker its settings", async () => {
    setup({
      recordingResolution: "720p",
      recordingBitrateMbps: 3,
      hardwareAcceleration: "prefer-software",
    });
    await settle();
    expect(getBestRecordingCodec).toHaveBeenCalledWith({ width: 1280, height: 720, frameRate: 60 });
    expect(last().options).toEqual({
      width: 1920,
      height: 1080,
      fps: 60,
      codec: "vp9",
      codecString: "vp09.00.10.08",
      bitrate: 3_000_000,
      gopSeconds: 2,
      resolution: "720p",
      hardwareAcceleration: "prefer-software",
    });
    expect(last().cameras.map(([id, , x, y, w, h]) => [id, x, y, w, h])).toEqual([
      ["a", 0, 0, 960, 540],
      ["b", 960, 0, 960, 540],
    ]);
  });

  it("takes a named codec as it is and leaves the bit rate to the ladder at 0", async () => {
    setup({ recordingCodec: "h264", recordingBitrateMbps: 0 });
    await settle();
    expect(getBestRecordingCodec).not.toHaveBeenCalled();
    expect(last().options).toMatchObject({
      codec: "h264",
      codecString: undefined,
      bitrate: undefined,
    });
  });
});

describe("rebuilding the recorder", () => {
  it("keeps the recorder while the key stays and rebuilds when the cameras swap places", async () => {
    const { update, videos } = setup();
    await ready();
    const first = last();

    update({ cameras: ["a", "b"] });
    await act(async () => videos.get("a")?.dispatchEvent(new Event("playing")));
    await settle();
    expect(made()).toHaveLength(1);

    update({ cameras: ["b", "a"] });
    await settle();
    expect(first.destroy).toHaveBeenCalled();
    expect(made()).toHaveLength(2);
  });

  it.each(["loadeddata", "playing", "resize"])(
    "prepares a recorder when a camera's picture becomes ready (%s)",
    async (event) => {
      const { videos, result } = setup({ cameras: ["a"] }, ["a"]);
      const video = videos.get("a") as unknown as FakeVideo;
      // The first render found nothing ready; nothing else will change.
      await settle();
      await act(async () => video.dispatchEvent(new Event("timeupdate")));
      expect(made()).toHaveLength(0);

      video.readyState = 4;
      video.videoWidth = 1280;
      await act(async () => video.dispatchEvent(new Event(event)));
      await ready();
      expect(made()).toHaveLength(1);
      await expect(act(() => result.current.startRecording())).resolves.toBe(true);
    },
  );

  it("installs only the newest of overlapping preparations", async () => {
    const { update } = setup();
    await settle();
    const stale = last();
    update({ layout: "single" });
    await settle();
    const fresh = last();

    await act(async () => stale.resolveInit());
    expect(stale.destroy).toHaveBeenCalled();
    await act(async () => fresh.resolveInit());
    expect(fresh.destroy).not.toHaveBeenCalled();
    expect(made()).toHaveLength(2);
  });

  it("destroys the recorder when the last camera goes", async () => {
    const { update } = setup();
    await ready();
    update({ cameras: [] });
    expect(last().destroy).toHaveBeenCalled();
  });

  it.each([
    ["webcodecs", true],
    ["mediarecorder", false],
  ] as const)(
    "waits with a change made during a %s take until the take is over",
    async (engine, hasClosingStatus) => {
      const { result, update } = setup({ recordingEngine: engine });
      await ready();
      const recorder = last();
      await act(() => result.current.startRecording());

      update({ recordingEngine: engine, layout: "single", frameRate: 30 });
      await settle();
      expect(console.log).toHaveBeenCalledWith(
        "[CFR_RECORDING] Skipping recorder reinitialization during active recording",
      );
      await act(() => result.current.stopRecording());
      expect(result.current.isFinishing).toBe(true);
      await settle();
      expect(made()).toHaveLength(1);

      await act(async () => recorder.onChunk?.(new Blob(["video"])));
      await settle();
      if (hasClosingStatus) {
        // The encoder engine's figures follow the file; the worker must live to send them.
        expect(made()).toHaveLength(1);
        await act(async () => recorder.onStatus?.(CLOSING));
        await settle();
      }
      expect(recorder.destroy).toHaveBeenCalled();
      expect(made()).toHaveLength(2);
      expect(last().options).toMatchObject({ fps: 30 });
    },
  );
});

describe("a take", () => {
  it("records from start to file, with the video's own length as its duration", async () => {
    vi.setSystemTime(new Date("2025-03-01T10:00:00.000Z"));
    const { result } = setup();
    await ready();
    const recorder = last();

    await expect(act(() => result.current.startRecording())).resolves.toBe(true);
    expect(recorder.start).toHaveBeenCalled();
    expect(result.current.isRecording).toBe(true);
    expect(result.current.recordingStartTime?.toISOString()).toBe("2025-03-01T10:00:00.000Z");
    expect(console.log).toHaveBeenCalledWith("[CFR_RECORDING] Started at 2025-03-01T10:00:00.000Z");
    expect(invoke).toHaveBeenCalledWith("log_to_file", {
      level: "info",
      message:
        "[CFR_RECORDING] Recording started at 2025-03-01T10:00:00.000Z, engine=webcodecs, fps=60, cameras=2",
    });

    await act(async () => vi.advanceTimersByTime(10_000));
    expect(console.log).toHaveBeenCalledWith("[CFR_RECORDING] Recording status: 5s");
    expect(console.log).toHaveBeenCalledWith("[CFR_RECORDING] Recording status: 10s");

    await act(() => result.current.stopRecording());
    expect(recorder.stop).toHaveBeenCalled();
    expect(result.current).toMatchObject({ isRecording: false, isFinishing: true });
    expect(invoke).toHaveBeenCalledWith("log_to_file", {
      level: "info",
      message: "[CFR_RECORDING] Recording stopped",
    });

    await act(async () => vi.advanceTimersByTime(250));
    const file = new Blob(["0123456789"]);
    await act(async () => recorder.onChunk?.(file));
    expect(result.current).toMatchObject({ recordedBlob: file, isFinishing: false });
    expect(result.current.recordingDuration).toBeCloseTo(10.25);
    expect(console.log).toHaveBeenCalledWith(
      "[CFR_RECORDING] Stopped, blob size: 10, duration: 10.25s",
    );

    await act(async () => recorder.onStatus?.(CLOSING));
    expect(result.current.recordingDuration).toBeCloseTo(9.9666);
    expect(result.current.recordingStatus).toEqual(CLOSING);
    expect(invoke).toHaveBeenCalledWith("log_to_file", {
      level: "info",
      message: expect.stringContaining("[CFR_RECORDING] Recording summary: produced=300"),
    });

    // No progress line once stopped.
    vi.mocked(console.log).mockClear();
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(console.log).not.toHaveBeenCalledWith(expect.stringContaining("Recording status"));

    act(() => result.current.clearRecording());
    expect(result.current).toMatchObject({
      recordedBlob: null,
      recordingStartTime: null,
      recordingDuration: 0,
      recordingStatus: null,
    });
  });

  it("judges the encoder once, on the closing figures, not at every poll", async () => {
    const { result } = setup();
    await ready();
    const recorder = last();
    await act(() => result.current.startRecording());

    act(() => result.current.requestEncoderStatus());
    expect(recorder.requestStatus).toHaveBeenCalled();
    const bad = { framesProduced: 431, framesEncoded: 1, framesDropped: 430 };
    await act(async () => recorder.onStatus?.(status({ ...bad, wallClockMs: 7000 })));
    await act(async () => recorder.onStatus?.(status({ ...bad, wallClockMs: 7200 })));
    expect(toastError).not.toHaveBeenCalled();

    await act(() => result.current.stopRecording());
    await act(async () => recorder.onChunk?.(new Blob(["one frame"])));
    await act(async () =>
      recorder.onStatus?.(status({ ...bad, wallClockMs: 7300, videoDurationMs: 16.7 })),
    );
    expect(toastError).toHaveBeenCalledTimes(1);
    expect(toastError).toHaveBeenCalledWith("Recording failed: video encoder issue", {
      description: "The recording may not have saved. Try recording again.",
    });
    expect(console.error).toHaveBeenCalledWith(
      "[CFR_RECORDING]",
      "Recording failed: encoder issue",
      expect.objectContaining({
        message: "100% frames dropped (430/431)",
        framesProduced: 431,
        framesEncoded: 1,
        framesDropped: 430,
        dropRate: 100,
      }),
    );
  });

  it("clears the cancel flag when the cancelled take's file arrives", async () => {
    const { result, cancelRef } = setup({ recordingEngine: "mediarecorder" });
    await ready();
    await act(() => result.current.startRecording());
    cancelRef.current = true;
    await act(() => result.current.stopRecording());
    await act(async () => last().onChunk?.(new Blob(["ab"])));
    expect(cancelRef.current).toBe(false);
    expect(console.log).toHaveBeenCalledWith(
      "[CFR_RECORDING] Cancelled, blob size: 2, duration: 0.00s",
    );
  });

  it('answers a start without a recorder with "Recording not ready"', async () => {
    const { result } = setup({ cameras: [] });
    await expect(act(() => result.current.startRecording())).resolves.toBe(false);
    expect(toastError).toHaveBeenCalledWith("Recording not ready", {
      description: "Camera not connected. Try reconnecting.",
    });
    expect(console.error).toHaveBeenCalledWith(
      "[CFR_RECORDING]",
      "Recorder not initialized when trying to start",
      "",
    );
    expect(result.current.isRecording).toBe(false);
  });

  it("tells the user when the recorder cannot be set up", async () => {
    const { result } = setup();
    await settle();
    const failed = last();
    await act(async () => failed.rejectInit(new Error("no encoder")));
    expect(failed.destroy).toHaveBeenCalled();
    expect(toastError).toHaveBeenCalledWith(...SETUP_FAILED);
    await expect(act(() => result.current.startRecording())).resolves.toBe(false);
  });

  it("reports a refused start and stays idle", async () => {
    const { result } = setup();
    await ready();
    last().start.mockImplementation(() => {
      throw new Error("worker gone");
    });
    await expect(act(() => result.current.startRecording())).resolves.toBe(false);
    expect(toastError).toHaveBeenCalledWith("Failed to start recording", {
      description: "worker gone",
    });
    expect(result.current.isRecording).toBe(false);
  });

  it("does not stay finishing when the stop never reached the recorder", async () => {
    const { result, update } = setup();
    await ready();
    await act(() => result.current.startRecording());
    last().stop.mockImplementation(() => {
      throw new Error("Recorder not initialized");
    });
    await act(() => result.current.stopRecording());
    expect(result.current).toMatchObject({ isRecording: false, isFinishing: false });

    update({ layout: "single" });
    await settle();
    expect(made()).toHaveLength(2);
  });
});

const SETUP_FAILED = [
  "Recording setup failed",
  {
    description:
      "The video encoder could not be set up. Check the recording settings (codec, resolution, " +
      "hardware acceleration) or try again.",
  },
] as const;
const NOT_READY = [
  "Recording not ready",
  { description: "Camera not connected. Try reconnecting." },
] as const;
const NOT_FINISHED = "Recording could not be finished";
const NOTHING_KEPT =
  "The recorder stopped responding before the video was complete, so nothing was kept. Please record again.";
const TAKE_KEPT =
  "The recorder stopped responding after it had delivered the video, so the take was kept.";

const UNSAVED = [
  "Recording could not be saved",
  {
    description:
      "The recorder could not complete the video, so nothing was kept. Please record again.",
  },
] as const;
const CUT_SHORT = [
  "Recording cut short",
  {
    description:
      "The video encoder failed during the take. Only the part recorded before then was kept.",
  },
] as const;
// A take of 5.5 s at 60 fps whose encoder was lost 1.5 s in: less than 80 % dropped.
const LOST_MID_TAKE = status({
  framesProduced: 330,
  framesEncoded: 90,
  framesDropped: 240,
  wallClockMs: 5_500,
  videoDurationMs: 5_500,
});
const NONE_ENCODED = { framesEncoded: 0, framesDropped: 330 };
const CUT_AND_FAILED = { framesEncoded: 30, framesDropped: 300, cutShortAtMs: 1500 };

describe("a recorder that fails", () => {
  it("ends a take whose encoder could not be set up at its start, and prepares a new recorder", async () => {
    const { result } = setup();
    await ready();
    const broken = last();
    await act(() => result.current.startRecording());
    expect(result.current.isRecording).toBe(true);

    await act(async () => broken.onFailure?.({ kind: "start", message: "Error: configure refused" }));
    expect(result.current).toMatchObject({
      isRecording: false,
      isFinishing: false,
      recordedBlob: null,
      recordingStartTime: null,
    });
    expect(toastError).toHaveBeenCalledWith(...SETUP_FAILED);
    expect(broken.destroy).toHaveBeenCalled();
    expect(made()).toHaveLength(2);

    await ready();
    await expect(act(() => result.current.startRecording())).resolves.toBe(true);
    expect(last().start).toHaveBeenCalled();
  });

  it.each([
    { when: "while recording", stopped: false, file: false, description: NOTHING_KEPT },
    { when: "after the stop", stopped: true, file: false, description: NOTHING_KEPT },
    { when: "after the file came", stopped: true, file: true, description: TAKE_KEPT },
    {
      when: "after the media recorder gave up with what it had recorded",
      engine: "mediarecorder" as const,
      stopped: true,
      file: true,
      unfinished: true,
      description: TAKE_KEPT,
    },
  ])("ends a take whose recorder is gone $when, keeping what it delivered", async (take) => {
    const { result } = setup({ recordingEngine: take.engine ?? "webcodecs" });
    await ready();
    const gone = last();
    await act(() => result.current.startRecording());
    await act(async () => vi.advanceTimersByTime(4_000));
    if (take.stopped) await act(() => result.current.stopRecording());
    const file = new Blob(["take"]);
    // An unfinished file comes when the recorder is given up, long after the stop.
    if (take.unfinished) await act(async () => vi.advanceTimersByTime(30_000));
    if (take.file) await act(async () => gone.onChunk?.(file, take.unfinished));

    await act(async () => gone.onFailure?.({ kind: "gone", message: "Recorder worker ended" }));
    expect(result.current).toMatchObject({
      isRecording: false,
      isFinishing: false,
      recordedBlob: take.file ? file : null,
    });
    // Up to the stop, whenever the file came: it holds nothing recorded later.
    if (take.file) expect(result.current.recordingDuration).toBeCloseTo(4);
    expect(toastError).toHaveBeenCalledWith(NOT_FINISHED, { description: take.description });
    expect(gone.destroy).toHaveBeenCalled();
    expect(made()).toHaveLength(2);
  });

  // The closing status follows the file, if one came; a take that was not cancelled and is not
  // whole is told of, in place of what the figures alone would say.
  it.each([
    { when: "without a file", figures: {}, toast: UNSAVED },
    { when: "without a file, figures failed", figures: NONE_ENCODED, toast: UNSAVED },
    { when: "cut short", figures: { cutShortAtMs: 1500 }, file: true, toast: CUT_SHORT },
    { when: "cut short, figures failed", figures: CUT_AND_FAILED, file: true, toast: CUT_SHORT },
    { when: "cancelled, without a file", figures: {}, cancelled: true },
    { when: "cancelled, cut short", figures: { cutShortAtMs: 1500 }, file: true, cancelled: true },
  ])("closes a take $when with one true word at most", async (take) => {
    const { result, cancelRef, update } = setup();
    await ready();
    const recorder = last();
    await act(() => result.current.startRecording());
    if (take.cancelled) cancelRef.current = true;
    await act(() => result.current.stopRecording());
    const file = new Blob(["the part before the failure"]);
    if (take.file) await act(async () => recorder.onChunk?.(file));
    await act(async () => recorder.onStatus?.({ ...LOST_MID_TAKE, ...take.figures }));

    expect(toastError.mock.calls).toEqual(take.toast ? [take.toast] : []);
    expect(result.current).toMatchObject({
      isRecording: false,
      isFinishing: false,
      recordedBlob: take.file ? file : null,
    });
    if (take.file) expect(result.current.recordingDuration).toBe(1.5);
    if (take.toast === UNSAVED) expect(result.current.recordingStartTime).toBeNull();
    expect(cancelRef.current).toBe(false);
    // The take is over: a change waiting for it applies, and the next take starts.
    update({ layout: "single" });
    await ready();
    expect(made()).toHaveLength(2);
    await expect(act(() => result.current.startRecording())).resolves.toBe(true);
  });

  it("replaces a recorder gone while idle without a word", async () => {
    setup();
    await ready();
    const gone = last();
    await act(async () => gone.onFailure?.({ kind: "gone", message: "Recorder worker ended" }));
    expect(gone.destroy).toHaveBeenCalled();
    expect(made()).toHaveLength(2);
    expect(toastError).not.toHaveBeenCalled();
  });
});

describe("a start asked for while the recorder is being prepared", () => {
  const PREPARING = [
    "Preparing the recorder…",
    {
      id: "recorder-preparing",
      description: "Recording starts as soon as it is ready. Press Space again to cancel.",
      duration: Number.POSITIVE_INFINITY,
    },
  ] as const;

  it("starts the take as soon as the recorder is ready", async () => {
    const { result } = setup();
    await settle();
    let started: boolean | undefined;
    await act(async () => {
      void result.current.startRecording().then((value) => (started = value));
    });
    expect(toastInfo).toHaveBeenCalledWith(...PREPARING);
    expect(result.current.isRecording).toBe(false);
    expect(started).toBeUndefined();

    await act(async () => last().resolveInit());
    expect(started).toBe(true);
    expect(last().start).toHaveBeenCalledTimes(1);
    expect(result.current.isRecording).toBe(true);
    expect(toastDismiss).toHaveBeenCalledWith("recorder-preparing");
    expect(toastError).not.toHaveBeenCalled();
  });

  it.each([
    [
      "the settings are read",
      { cameras: [] as string[], waitForSettings: true },
      { cameras: ["a", "b"], waitForSettings: false },
      [] as string[],
    ],
    ["the camera's picture is ready", { cameras: ["a"] }, { cameras: ["a"] }, ["a"]],
  ])("also waits until %s", async (_case, before, after, notReady) => {
    const { result, update, videos } = setup(before, notReady);
    await settle();
    expect(made()).toHaveLength(0);
    let started: boolean | undefined;
    await act(async () => {
      void result.current.startRecording().then((value) => (started = value));
    });
    expect(toastInfo).toHaveBeenCalledWith(...PREPARING);

    const video = videos.get("a") as unknown as FakeVideo;
    Object.assign(video, { readyState: 4, videoWidth: 1280 });
    update(after);
    await act(async () => video.dispatchEvent(new Event("playing")));
    await ready();
    expect(started).toBe(true);
    expect(result.current.isRecording).toBe(true);
  });

  it.each([
    ["taken back", (hook: ReturnType<typeof setup>) => hook.result.current.cancelPendingStart(), []],
    [
      "the preparation fails",
      () => last().rejectInit(new Error("no encoder")),
      [SETUP_FAILED],
    ],
    ["the cameras go", (hook: ReturnType<typeof setup>) => hook.update({ cameras: [] }), [NOT_READY]],
    ["the live view goes", (hook: ReturnType<typeof setup>) => hook.unmount(), []],
  ] as const)("starts nothing when %s first", async (_case, end, toasts) => {
    const hook = setup();
    await settle();
    const preparing = last();
    let started: boolean | undefined;
    await act(async () => {
      void hook.result.current.startRecording().then((value) => (started = value));
    });

    await act(async () => {
      end(hook);
    });
    expect(started).toBe(false);
    expect(toastDismiss).toHaveBeenCalledWith("recorder-preparing");
    expect(toastError.mock.calls).toEqual(toasts);
    await act(async () => preparing.resolveInit());
    expect(preparing.start).not.toHaveBeenCalled();
    expect(hook.result.current.isRecording).toBe(false);
    // Nothing waits any more.
    expect(hook.result.current.cancelPendingStart()).toBe(false);
  });
});
