import { describe, expect, it } from "vitest";
import {
  counterDeltas,
  maxWindowMean,
  minPositive,
  p95,
  qualityRating,
  resolutionChanges,
  roundTo,
  type CumulativeCounters,
} from "../../../src/telemetry/telemetryMath";

const counters = (fields: Partial<CumulativeCounters> = {}): CumulativeCounters => ({
  bytesReceived: 0,
  packetsLost: 0,
  packetsReceived: 0,
  framesDropped: 0,
  freezeCount: 0,
  freezeDuration: 0,
  nackCount: 0,
  pliCount: 0,
  timestamp: 0,
  ...fields,
});

describe("rounding", () => {
  it.each([
    [2.5, 0, 3],
    [3.5, 0, 4],
    [0.25, 1, 0.3],
    [0.12345, 4, 0.1235],
    [1.234, 2, 1.23],
    [-2.5, 0, -2],
  ])("%s to %s decimals is %s (halves up)", (value, decimals, rounded) => {
    expect(roundTo(value, decimals)).toBe(rounded);
  });
});

describe("deltas from cumulative counters", () => {
  it("gives the bitrate, loss rate and growth since the previous reading", () => {
    const previous = counters({
      bytesReceived: 1_000_000,
      packetsLost: 10,
      packetsReceived: 1000,
      framesDropped: 3,
      freezeCount: 1,
      freezeDuration: 0.5,
      nackCount: 4,
      pliCount: 1,
      timestamp: 10_000,
    });
    const current = counters({
      bytesReceived: 2_250_000,
      packetsLost: 16,
      packetsReceived: 1094,
      framesDropped: 5,
      freezeCount: 2,
      freezeDuration: 0.75,
      nackCount: 9,
      pliCount: 1,
      timestamp: 15_000,
    });
    expect(counterDeltas(previous, current)).toEqual({
      bitrateMbps: 2,
      packetLossRate: 0.06,
      framesDroppedDelta: 2,
      freezeCountDelta: 1,
      freezeDurationDeltaMs: 250,
      nackCountDelta: 5,
      pliCountDelta: 0,
    });
  });

  const zero = {
    bitrateMbps: 0,
    packetLossRate: 0,
    framesDroppedDelta: 0,
    freezeCountDelta: 0,
    freezeDurationDeltaMs: 0,
    nackCountDelta: 0,
    pliCountDelta: 0,
  };

  it.each([
    ["there is no previous reading", null, counters({ bytesReceived: 5000, timestamp: 5000 })],
    [
      "no time has passed",
      counters({ bytesReceived: 1000, timestamp: 5000 }),
      counters({ bytesReceived: 9000, packetsLost: 4, timestamp: 5000 }),
    ],
    [
      "the counters went back (a replaced link)",
      counters({ bytesReceived: 9_000_000, packetsLost: 50, packetsReceived: 8000, framesDropped: 9, freezeCount: 3, freezeDuration: 2, nackCount: 7, pliCount: 2, timestamp: 0 }),
      counters({ bytesReceived: 1000, packetsLost: 0, packetsReceived: 0, timestamp: 5000 }),
    ],
  ])("are all 0 when %s", (_, previous, current) => {
    expect(counterDeltas(previous, current)).toEqual(zero);
  });
});

describe("statistics of a run of samples", () => {
  it("takes the lowest positive value, or 0 when none is positive", () => {
    expect(minPositive([0, 24, 0, 18.5, 30])).toBe(18.5);
    expect(minPositive([0, 0])).toBe(0);
    expect(minPositive([])).toBe(0);
  });

  it.each([
    [[], 0],
    [[40], 40],
    [[10, 50, 20, 30], 50],
    [Array.from({ length: 20 }, (_, index) => index + 1), 19],
    [Array.from({ length: 21 }, (_, index) => 21 - index), 20],
  ])("p95 of %j is %s", (values, expected) => {
    expect(p95(values)).toBe(expected);
  });

  it.each([
    ["fewer than 6: the mean", [0, 0.1, 0, 0.1], 0.05],
    ["exactly 6: their mean", [0, 0.06, 0, 0.06, 0, 0.06], 0.03],
    ["more: the worst 6 in a row", [0, 0, 0, 0.12, 0.12, 0.12, 0.12, 0.12, 0.12, 0, 0], 0.12],
  ])("the worst loss over 6 samples, %s", (_, values, expected) => {
    expect(maxWindowMean(values, 6)).toBeCloseTo(expected, 10);
  });

  it("counts each change of size between consecutive samples", () => {
    const size = (width: number, height: number) => ({ width, height });
    expect(resolutionChanges([size(640, 360), size(640, 360), size(1280, 720), size(720, 1280), size(720, 1280)])).toBe(2);
    expect(resolutionChanges([size(640, 360)])).toBe(0);
  });
});

describe("the quality rating", () => {
  it.each([
    [{ meanFps: 29, meanLossRate: 0.005, meanRttMs: 40, freezeTotal: 0 }, "excellent"],
    [{ meanFps: 29, meanLossRate: 0.005, meanRttMs: 40, freezeTotal: 1 }, "good"],
    [{ meanFps: 28, meanLossRate: 0.0099, meanRttMs: 49.9, freezeTotal: 0 }, "excellent"],
    [{ meanFps: 27.9, meanLossRate: 0, meanRttMs: 10, freezeTotal: 0 }, "good"],
    [{ meanFps: 24, meanLossRate: 0.03, meanRttMs: 10, freezeTotal: 0 }, "fair"],
    [{ meanFps: 30, meanLossRate: 0, meanRttMs: 100, freezeTotal: 0 }, "fair"],
    [{ meanFps: 15, meanLossRate: 0.079, meanRttMs: 249, freezeTotal: 5 }, "fair"],
    [{ meanFps: 14.9, meanLossRate: 0, meanRttMs: 10, freezeTotal: 0 }, "poor"],
    [{ meanFps: 30, meanLossRate: 0.08, meanRttMs: 10, freezeTotal: 0 }, "poor"],
    [{ meanFps: 30, meanLossRate: 0, meanRttMs: 250, freezeTotal: 0 }, "poor"],
  ])("%o rates %s", (figures, rating) => {
    expect(qualityRating(figures)).toBe(rating);
  });
});
