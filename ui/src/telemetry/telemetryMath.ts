// The arithmetic of connection telemetry: figures from cumulative counters, the statistics of a
// run of samples, and the quality rating.
import type { LinkReading } from "./statsReport";

/** Halves go up, the same for every figure an event carries. */
export function roundTo(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  return Math.round(value * scale) / scale;
}

export interface CumulativeCounters {
  bytesReceived: number;
  packetsLost: number;
  packetsReceived: number;
  framesDropped: number;
  freezeCount: number;
  /** Seconds. */
  freezeDuration: number;
  nackCount: number;
  pliCount: number;
  /** Milliseconds since the epoch. */
  timestamp: number;
}

export function countersOf(reading: LinkReading, timestamp: number): CumulativeCounters {
  return {
    bytesReceived: reading.bytesReceived,
    packetsLost: reading.packetsLost,
    packetsReceived: reading.packetsReceived,
    framesDropped: reading.framesDropped,
    freezeCount: reading.freezeCount,
    freezeDuration: reading.totalFreezesDuration,
    nackCount: reading.nackCount,
    pliCount: reading.pliCount,
    timestamp,
  };
}

export interface CounterDeltas {
  bitrateMbps: number;
  /** 0 to 1. */
  packetLossRate: number;
  framesDroppedDelta: number;
  freezeCountDelta: number;
  freezeDurationDeltaMs: number;
  nackCountDelta: number;
  pliCountDelta: number;
}

const NO_DELTAS: CounterDeltas = {
  bitrateMbps: 0,
  packetLossRate: 0,
  framesDroppedDelta: 0,
  freezeCountDelta: 0,
  freezeDurationDeltaMs: 0,
  nackCountDelta: 0,
  pliCountDelta: 0,
};

/**
 * What happened between two readings of one link. Counters can go back (the phone's link was
 * replaced, or the browser restarted a stream), so a shrinking counter counts as no growth.
 */
export function counterDeltas(
  previous: CumulativeCounters | null,
  current: CumulativeCounters,
): CounterDeltas {
  if (!previous) return NO_DELTAS;
  const seconds = (current.timestamp - previous.timestamp) / 1000;
  if (seconds <= 0) return NO_DELTAS;
  const grown = (key: Exclude<keyof CumulativeCounters, "timestamp">) =>
    Math.max(0, current[key] - previous[key]);
  const lost = grown("packetsLost");
  const received = grown("packetsReceived");
  return {
    bitrateMbps: (grown("bytesReceived") * 8) / (seconds * 1_000_000),
    packetLossRate: lost + received > 0 ? lost / (lost + received) : 0,
    framesDroppedDelta: grown("framesDropped"),
    freezeCountDelta: grown("freezeCount"),
    freezeDurationDeltaMs: grown("freezeDuration") * 1000,
    nackCountDelta: grown("nackCount"),
    pliCountDelta: grown("pliCount"),
  };
}

export function mean(values: readonly number[]): number {
  return values.length === 0 ? 0 : sum(values) / values.length;
}

export function sum(values: readonly number[]): number {
  return values.reduce((total, value) => total + value, 0);
}

/** The lowest value above 0; 0 when there is none (a stream that never showed a frame). */
export function minPositive(values: readonly number[]): number {
  const positive = values.filter((value) => value > 0);
  return positive.length === 0 ? 0 : Math.min(...positive);
}

export function maxOf(values: readonly number[]): number {
  return values.length === 0 ? 0 : Math.max(...values);
}

/** The value at position ceil(0.95 n) − 1 of the values in ascending order. */
export function p95(values: readonly number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const index = Math.max(0, Math.ceil(0.95 * sorted.length) - 1);
  return sorted[index] ?? 0;
}

/** The highest mean over `size` consecutive values; the overall mean when there are fewer. */
export function maxWindowMean(values: readonly number[], size: number): number {
  if (values.length < size) return mean(values);
  let windowSum = sum(values.slice(0, size));
  let best = windowSum;
  for (let end = size; end < values.length; end++) {
    windowSum += (values[end] ?? 0) - (values[end - size] ?? 0);
    best = Math.max(best, windowSum);
  }
  return best / size;
}

/** How often the picture size changed from one sample to the next. */
export function resolutionChanges(sizes: readonly { width: number; height: number }[]): number {
  let changes = 0;
  for (let index = 1; index < sizes.length; index++) {
    const before = sizes[index - 1];
    const after = sizes[index];
    if (before && after && (before.width !== after.width || before.height !== after.height)) {
      changes++;
    }
  }
  return changes;
}

export type QualityRating = "excellent" | "good" | "fair" | "poor";

export interface QualityFigures {
  meanFps: number;
  /** 0 to 1. */
  meanLossRate: number;
  meanRttMs: number;
  freezeTotal: number;
}

export function qualityRating({
  meanFps,
  meanLossRate,
  meanRttMs,
  freezeTotal,
}: QualityFigures): QualityRating {
  if (meanFps >= 28 && meanLossRate < 0.01 && meanRttMs < 50 && freezeTotal === 0) {
    return "excellent";
  }
  if (meanFps >= 24 && meanLossRate < 0.03 && meanRttMs < 100) return "good";
  if (meanFps >= 15 && meanLossRate < 0.08 && meanRttMs < 250) return "fair";
  return "poor";
}
