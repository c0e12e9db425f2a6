import { describe, expect, it } from "vitest";
import { formatRecordingSummary, judgeEncoderFigures } from "../../../src/recording/encoderFigures";
import type { WorkerToMainStatus } from "../../../src/recording/recorderMessages";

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

describe("formatRecordingSummary", () => {
  it.each([
    [
      "a closing status",
      status({
        framesProduced: 600,
        framesEncoded: 598,
        framesDropped: 2,
        encodeQueueMax: 2,
        actualFps: 59.84,
        wallClockMs: 10_012.4,
        videoDurationMs: 9_966.6,
      }),
      "produced=600 encoded=598 dropped=2 queueMax=2 actualFps=59.8 probeFps=? wall=10.01s video=9.97s delta=46ms",
    ],
    [
      "the end of set-up",
      status({ probeFps: 88.46 }),
      "produced=0 encoded=0 dropped=0 queueMax=0 actualFps=0.0 probeFps=88.5 wall=?s video=?s delta=?",
    ],
    [
      "a poll while recording",
      status({ framesProduced: 30, framesEncoded: 30, actualFps: 30, wallClockMs: 1000 }),
      "produced=30 encoded=30 dropped=0 queueMax=0 actualFps=30.0 probeFps=? wall=1.00s video=?s delta=?",
    ],
    [
      "a take that made no video",
      status({ wallClockMs: 800, videoDurationMs: 0 }),
      "produced=0 encoded=0 dropped=0 queueMax=0 actualFps=0.0 probeFps=? wall=0.80s video=?s delta=?",
    ],
  ])("%s", (_case, figures, expected) => {
    expect(formatRecordingSummary(figures)).toBe(`[CFR_RECORDING] Recording summary: ${expected}`);
  });
});

describe("judgeEncoderFigures", () => {
  it.each([
    [
      "nearly everything dropped",
      { framesProduced: 431, framesEncoded: 1, framesDropped: 430 },
      { kind: "failed", message: "100% frames dropped (430/431)", dropRatePercent: 100 },
    ],
    [
      "nothing encoded",
      { framesProduced: 5, framesEncoded: 0, framesDropped: 5 },
      { kind: "failed", message: "No frames encoded by WebCodecs", dropRatePercent: 100 },
    ],
    [
      "a high drop rate on too few frames to judge",
      { framesProduced: 10, framesEncoded: 1, framesDropped: 9 },
      { kind: "dropped", dropped: 9, dropRatePercent: 90 },
    ],
    [
      "exactly 80 % dropped",
      { framesProduced: 100, framesEncoded: 20, framesDropped: 80 },
      { kind: "dropped", dropped: 80, dropRatePercent: 80 },
    ],
    ["a clean take", { framesProduced: 300, framesEncoded: 300, framesDropped: 0 }, { kind: "ok" }],
    ["nothing produced", {}, { kind: "ok" }],
  ])("%s", (_case, figures, verdict) => {
    expect(judgeEncoderFigures(status(figures))).toEqual(verdict);
  });
});
