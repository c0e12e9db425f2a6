// Reading the encoder engine's counters: the one-line summary kept in the native log, and the
// verdict on a finished take (did the encoder keep up at all?).
import type { WorkerToMainStatus } from "./recorderMessages";

function present(value: number | undefined): value is number {
  return value !== undefined && Number.isFinite(value);
}

function oneDecimal(value: number | undefined): string {
  return present(value) ? value.toFixed(1) : "?";
}

// A zero length is as unknown as a missing one: it only means no take has run yet.
function seconds(ms: number | undefined): string {
  return present(ms) && ms !== 0 ? (ms / 1000).toFixed(2) : "?";
}

export function formatRecordingSummary(status: WorkerToMainStatus): string {
  const { wallClockMs: wall, videoDurationMs: video } = status;
  const delta =
    present(wall) && present(video) && wall !== 0 && video !== 0
      ? `${Math.round(wall - video)}ms`
      : "?";
  return (
    `[CFR_RECORDING] Recording summary: produced=${status.framesProduced} ` +
    `encoded=${status.framesEncoded} dropped=${status.framesDropped} ` +
    `queueMax=${status.encodeQueueMax} actualFps=${oneDecimal(status.actualFps)} ` +
    `probeFps=${oneDecimal(status.probeFps)} wall=${seconds(wall)}s video=${seconds(video)}s ` +
    `delta=${delta}`
  );
}

export type EncoderVerdict =
  | { kind: "failed"; message: string; dropRatePercent: number }
  | { kind: "dropped"; dropped: number; dropRatePercent: number }
  | { kind: "ok" };

/** Judges a finished take from its closing counters. */
export function judgeEncoderFigures(status: WorkerToMainStatus): EncoderVerdict {
  const { framesProduced: produced, framesEncoded: encoded, framesDropped: dropped } = status;
  const dropRate = produced > 0 ? dropped / produced : 0;
  const dropRatePercent = Math.round(dropRate * 100);
  if (produced > 0 && encoded === 0) {
    return { kind: "failed", message: "No frames encoded by WebCodecs", dropRatePercent };
  }
  if (produced > 10 && dropRate > 0.8) {
    return {
      kind: "failed",
      message: `${dropRatePercent}% frames dropped (${dropped}/${produced})`,
      dropRatePercent,
    };
  }
  if (dropped > 0) return { kind: "dropped", dropped, dropRatePercent };
  return { kind: "ok" };
}
