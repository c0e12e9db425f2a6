import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRecordingPerformance } from "../../../src/hooks/useRecordingPerformance";
import { captureEvent, isAnalyticsEnabled } from "../../../src/lib/analytics";
import { getSystemPerformance, type SystemPerformance } from "../../../src/lib/systemPerformance";
import type { WorkerToMainStatus } from "../../../src/recording/recorderMessages";

vi.mock("../../../src/lib/analytics", () => ({
  captureEvent: vi.fn(),
  isAnalyticsEnabled: vi.fn(),
}));
vi.mock("../../../src/lib/systemPerformance", () => ({ getSystemPerformance: vi.fn() }));

const SYSTEM: SystemPerformance = {
  cpu_percent: 20,
  memory_percent: 40,
  memory_used_mb: 6000,
  memory_total_mb: 16000,
  app_cpu_percent: 8,
  app_memory_mb: 300,
};

/**
 * The display: frames on a beat of its own, started before the recording so that a frame never
 * falls on the instant of a snapshot. `interval` can change between frames.
 */
class Display {
  interval = 25;
  private waiting = new Map<number, FrameRequestCallback>();
  private nextId = 1;

  start() {
    const tick = () => {
      const due = [...this.waiting.values()];
      this.waiting.clear();
      for (const callback of due) callback(performance.now());
      setTimeout(tick, this.interval);
    };
    setTimeout(tick, this.interval);
  }

  request = (callback: FrameRequestCallback) => {
    const id = this.nextId++;
    this.waiting.set(id, callback);
    return id;
  };

  cancel = (id: number) => {
    this.waiting.delete(id);
  };

  get looping() {
    return this.waiting.size > 0;
  }
}

let display: Display;
let consent: boolean;
let sent: Record<string, unknown>[];

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  display = new Display();
  vi.stubGlobal("requestAnimationFrame", display.request);
  vi.stubGlobal("cancelAnimationFrame", display.cancel);
  display.start();
  consent = true;
  sent = [];
  vi.mocked(isAnalyticsEnabled).mockImplementation(() => consent);
  vi.mocked(captureEvent).mockReset().mockImplementation((event, properties) => {
    if (!consent) return false;
    expect(event).toBe("recording_performance_snapshot");
    sent.push(properties ?? {});
    return true;
  });
  vi.mocked(getSystemPerformance).mockReset().mockResolvedValue(SYSTEM);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

interface Props {
  recording: boolean;
  status: WorkerToMainStatus | null;
}

async function startRecording(status: WorkerToMainStatus | null = null) {
  const requestEncoderStatus = vi.fn();
  const hook = renderHook(
    ({ recording, status: latest }: Props) =>
      useRecordingPerformance(recording, latest, requestEncoderStatus),
    { initialProps: { recording: false, status } },
  );
  // Off the display's beat.
  await advance(10);
  hook.rerender({ recording: true, status });
  return { ...hook, requestEncoderStatus };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const field = (key: string) => sent.map((snapshot) => snapshot[key]);

describe("recording performance snapshots", () => {
  it("come 2 s after the start, every 2 s up to 10 s, then every 10 s", async () => {
    await startRecording();
    await advance(32_000);
    expect(field("elapsed_seconds")).toEqual([2, 4, 6, 8, 10, 12, 22, 32]);
    expect(field("snapshot_index")).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(field("phase")).toEqual([
      "startup",
      "startup",
      "startup",
      "startup",
      "startup",
      "steady",
      "steady",
      "steady",
    ]);
    expect(sent[0]).toEqual({
      elapsed_seconds: 2,
      snapshot_index: 0,
      phase: "startup",
      ...SYSTEM,
      ui_fps: 40,
      ui_dropped_frames: 0,
      ui_max_gap_ms: 25,
    });
  });

  it("divide the frames by the time each window lasted, also across a change of interval", async () => {
    await startRecording();
    await advance(22_000);
    // Windows of 2 s, then one of 10 s: the same display rate in each.
    expect(field("ui_fps")).toEqual([40, 40, 40, 40, 40, 40, 40]);
  });

  it.each([
    { strain: "a CPU figure above 80", cpu: 85, interval: 25, next: 24 },
    { strain: "an interface rate below 20", cpu: 20, interval: 100, next: 24 },
    { strain: "a CPU figure of 80", cpu: 80, interval: 25, next: 32 },
    { strain: "no frames at all", cpu: 20, interval: 60_000, next: 32 },
  ])("after $strain the next snapshot comes at $next s", async ({ cpu, interval, next }) => {
    await startRecording();
    // The display's next frame is already due when its beat changes.
    await advance(11_900);
    display.interval = interval;
    await advance(100);
    vi.mocked(getSystemPerformance).mockResolvedValueOnce({ ...SYSTEM, cpu_percent: cpu });
    await advance(10_000);
    display.interval = 25;
    await advance(10_000);
    expect(field("elapsed_seconds").slice(6, 8)).toEqual([22, next]);
  });

  it("stay fast for 20 s after a sign of strain, then slow down", async () => {
    await startRecording();
    await advance(12_000);
    display.interval = 100;
    await advance(10_000);
    display.interval = 25;
    await advance(30_000);
    const afterStrain = sent.slice(6);
    expect(afterStrain[0]).toMatchObject({
      elapsed_seconds: 22,
      phase: "steady",
      ui_fps: 10,
      // The first frame after the switch came 25 ms late; every later gap was 100 ms.
      ui_dropped_frames: 99,
      ui_max_gap_ms: 100,
    });
    expect(afterStrain.map((snapshot) => [snapshot.elapsed_seconds, snapshot.phase])).toEqual([
      [22, "steady"],
      [24, "adaptive"],
      [26, "adaptive"],
      [28, "adaptive"],
      [30, "adaptive"],
      [32, "adaptive"],
      [34, "adaptive"],
      [36, "adaptive"],
      [38, "adaptive"],
      [40, "adaptive"],
      [42, "steady"],
      [52, "steady"],
    ]);
    expect(afterStrain[1]?.ui_fps).toBe(40);
  });

  it("only keep time while capture is not allowed", async () => {
    const recorder = await startRecording();
    consent = false;
    await advance(2_000);
    expect(getSystemPerformance).not.toHaveBeenCalled();
    expect(recorder.requestEncoderStatus).not.toHaveBeenCalled();
    consent = true;
    await advance(2_000);
    // The first sent snapshot covers everything since the start.
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ elapsed_seconds: 4, snapshot_index: 0, ui_fps: 40 });
  });

  it("carry the newest encoder status, asked for at each snapshot", async () => {
    const stale: WorkerToMainStatus = {
      framesProduced: 10,
      framesEncoded: 9,
      framesDropped: 1,
      encodeQueueMax: 2,
      avgEncodeMs: 0,
      actualFps: 30,
    };
    const recorder = await startRecording(stale);
    let answer!: (sample: SystemPerformance | null) => void;
    vi.mocked(getSystemPerformance).mockImplementationOnce(
      () => new Promise((resolve) => (answer = resolve)),
    );
    await advance(2_000);
    expect(recorder.requestEncoderStatus).toHaveBeenCalledTimes(1);
    // The answer to the request arrives while the system sample is taken.
    recorder.rerender({
      recording: true,
      status: { ...stale, framesProduced: 120, framesEncoded: 118, framesDropped: 2, wallClockMs: 4000, avgEncodeMs: 1.26 },
    });
    await act(async () => answer(null));
    expect(sent[0]).toEqual({
      elapsed_seconds: 2,
      snapshot_index: 0,
      phase: "startup",
      ui_fps: 40,
      ui_dropped_frames: 0,
      ui_max_gap_ms: 25,
      enc_fps: 29.5,
      enc_frames_produced: 120,
      enc_frames_encoded: 118,
      enc_frames_dropped: 2,
      enc_queue_max: 2,
      enc_avg_encode_ms: 1.3,
    });

    recorder.rerender({ recording: true, status: { ...stale, wallClockMs: 0 } });
    await advance(2_000);
    expect(sent[1]).toHaveProperty("enc_frames_produced", 10);
    expect(sent[1]).not.toHaveProperty("enc_fps");
  });

  it("carry no encoder figures without a status", async () => {
    await startRecording(null);
    await advance(2_000);
    expect(Object.keys(sent[0] ?? {}).filter((key) => key.startsWith("enc_"))).toEqual([]);
  });

  it("stop with the recording and start afresh with the next", async () => {
    const recorder = await startRecording();
    await advance(4_000);
    recorder.rerender({ recording: false, status: null });
    expect(display.looping).toBe(false);
    await advance(20_000);
    expect(sent).toHaveLength(2);

    recorder.rerender({ recording: true, status: null });
    await advance(2_000);
    expect(sent[2]).toMatchObject({ elapsed_seconds: 2, snapshot_index: 0, ui_fps: 40 });
    recorder.unmount();
    expect(display.looping).toBe(false);
  });

  it("survive an analytics client that throws", async () => {
    vi.mocked(captureEvent).mockImplementation(() => {
      throw new Error("client broke");
    });
    const recorder = await startRecording();
    await advance(6_000);
    expect(captureEvent).toHaveBeenCalledTimes(3);
    recorder.unmount();
  });
});
