// One camera's telemetry session, from its link connecting to its leaving: the samples taken
// every poll, the degradation checks, and the properties of the snapshot and summary events.
//
// Nothing here names a file, an exercise, the pairing session or an address: a session is known
// by an id of its own, the camera by the id its phone announced, and the path only by its kind.
import type { ConnectionTimings } from "../lib/signaling/cameraLinks";
import { pathKind, type LinkReading } from "./statsReport";
import {
  counterDeltas,
  countersOf,
  maxOf,
  maxWindowMean,
  mean,
  minPositive,
  p95,
  qualityRating,
  resolutionChanges,
  roundTo,
  sum,
  type CumulativeCounters,
} from "./telemetryMath";

export const POLL_INTERVAL_MS = 5_000;
export const SNAPSHOT_INTERVAL_MS = 30_000;
export const DEGRADED_DEBOUNCE_MS = 60_000;
export const THRESHOLDS = {
  HIGH_PACKET_LOSS: 0.05,
  LOW_FPS: 15,
  HIGH_RTT_MS: 300,
} as const;

/** Consecutive samples over which the worst loss of a session is judged. */
const LOSS_WINDOW_SAMPLES = 6;

export type DegradationTrigger = "high_packet_loss" | "low_fps" | "video_freeze" | "high_rtt";
export type SessionEndReason = "failed" | "timeout" | "unmount";

export interface TelemetrySample {
  timestamp: number;
  fps: number;
  bitrateMbps: number;
  rttMs: number;
  jitterMs: number;
  /** 0 to 1. */
  packetLossRate: number;
  framesDroppedDelta: number;
  freezeCountDelta: number;
  freezeDurationDeltaMs: number;
  nackCountDelta: number;
  pliCountDelta: number;
  width: number;
  height: number;
}

export interface CameraSession {
  sessionId: string;
  cameraId: string;
  startTime: number;
  samples: TelemetrySample[];
  prevCounters: CumulativeCounters | null;
  snapshotIndex: number;
  lastSnapshotTime: number;
  lastDegradedTime: Map<DegradationTrigger, number>;
  codec: string;
  connectionType: string;
  protocol: string;
  networkType: string;
  peakCameraCount: number;
  startResolution: string;
  connectionTimeMs: number;
  disconnectReason: SessionEndReason | "";
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function newSessionId(now: number, random: () => number = Math.random): string {
  let suffix = "";
  for (let index = 0; index < 6; index++) {
    suffix += BASE36[Math.floor(random() * BASE36.length) % BASE36.length];
  }
  return `ws_${now}_${suffix}`;
}

/** From the start of signaling to the first frame shown, else to the link connecting, else 0. */
export function connectionTimeMs(timings: ConnectionTimings | undefined): number {
  if (!timings || timings.signalingStart === undefined) return 0;
  const end = timings.firstFramePlaying ?? timings.iceConnected;
  return end === undefined ? 0 : end - timings.signalingStart;
}

export function createCameraSession(
  cameraId: string,
  now: number,
  cameraCount: number,
  timings: ConnectionTimings | undefined,
  random?: () => number,
): CameraSession {
  return {
    sessionId: newSessionId(now, random),
    cameraId,
    startTime: now,
    samples: [],
    prevCounters: null,
    snapshotIndex: 0,
    lastSnapshotTime: now,
    lastDegradedTime: new Map(),
    codec: "unknown",
    connectionType: "unknown",
    protocol: "unknown",
    networkType: "unknown",
    peakCameraCount: cameraCount,
    startResolution: "",
    connectionTimeMs: connectionTimeMs(timings),
    disconnectReason: "",
  };
}

/** Adds one reading of the camera's link to its session and returns the sample made of it. */
export function recordSample(
  session: CameraSession,
  reading: LinkReading,
  now: number,
): TelemetrySample {
  if (reading.codec) session.codec = reading.codec;
  const path = pathKind(reading);
  if (path) {
    session.connectionType = path.connectionType;
    session.protocol = path.protocol;
    session.networkType = path.networkType;
  }
  const counters = countersOf(reading, now);
  const deltas = counterDeltas(session.prevCounters, counters);
  session.prevCounters = counters;
  const sample: TelemetrySample = {
    timestamp: now,
    fps: reading.framesPerSecond,
    rttMs: reading.roundTripTime * 1000,
    jitterMs: reading.jitter * 1000,
    width: reading.frameWidth,
    height: reading.frameHeight,
    ...deltas,
  };
  if (!session.startResolution && sample.width > 0 && sample.height > 0) {
    session.startResolution = `${sample.width}x${sample.height}`;
  }
  session.samples.push(sample);
  return sample;
}

/** The triggers a sample sets off, in the order they are reported. */
export function degradationTriggers(sample: TelemetrySample): DegradationTrigger[] {
  const triggers: DegradationTrigger[] = [];
  if (sample.packetLossRate > THRESHOLDS.HIGH_PACKET_LOSS) triggers.push("high_packet_loss");
  if (sample.fps > 0 && sample.fps < THRESHOLDS.LOW_FPS) triggers.push("low_fps");
  if (sample.freezeCountDelta > 0) triggers.push("video_freeze");
  if (sample.rttMs > THRESHOLDS.HIGH_RTT_MS) triggers.push("high_rtt");
  return triggers;
}

/** Whether `trigger` may be reported again for this session now. */
export function degradationDue(
  session: CameraSession,
  trigger: DegradationTrigger,
  now: number,
): boolean {
  const last = session.lastDegradedTime.get(trigger);
  return last === undefined || now - last >= DEGRADED_DEBOUNCE_MS;
}

const elapsedSeconds = (session: CameraSession, now: number) =>
  roundTo((now - session.startTime) / 1000);

export function degradedProperties(
  session: CameraSession,
  sample: TelemetrySample,
  trigger: DegradationTrigger,
  now: number,
): Record<string, string | number> {
  return {
    session_id: session.sessionId,
    camera_id: session.cameraId,
    elapsed_seconds: elapsedSeconds(session, now),
    trigger,
    fps: roundTo(sample.fps, 1),
    bitrate_mbps: roundTo(sample.bitrateMbps, 2),
    rtt_ms: roundTo(sample.rttMs),
    packet_loss_rate: roundTo(sample.packetLossRate, 4),
    freeze_count_delta: sample.freezeCountDelta,
    connection_type: session.connectionType,
    network_type: session.networkType,
  };
}

/**
 * The samples a snapshot due now covers, or null when none is due. The session's index and
 * snapshot time move on either way: a window with no samples, or an event the consent gate
 * holds back, is not reported later.
 */
export function takeSnapshotWindow(
  session: CameraSession,
  now: number,
): { index: number; window: TelemetrySample[] } | null {
  if (now - session.lastSnapshotTime < SNAPSHOT_INTERVAL_MS) return null;
  const since = session.lastSnapshotTime;
  const window = session.samples.filter((sample) => sample.timestamp > since);
  const index = session.snapshotIndex;
  session.snapshotIndex = index + 1;
  session.lastSnapshotTime = now;
  return { index, window };
}

const pick = <K extends keyof TelemetrySample>(samples: readonly TelemetrySample[], key: K) =>
  samples.map((sample) => sample[key]);

// The figures snapshots and summaries share.
function runFigures(samples: readonly TelemetrySample[]) {
  const fps = pick(samples, "fps");
  const rtt = pick(samples, "rttMs");
  return {
    avg_fps: roundTo(mean(fps), 1),
    min_fps: roundTo(minPositive(fps), 1),
    avg_bitrate_mbps: roundTo(mean(pick(samples, "bitrateMbps")), 2),
    avg_rtt_ms: roundTo(mean(rtt)),
    max_rtt_ms: roundTo(maxOf(rtt)),
    avg_jitter_ms: roundTo(mean(pick(samples, "jitterMs")), 1),
  };
}

function totals(samples: readonly TelemetrySample[]) {
  return {
    framesDropped: sum(pick(samples, "framesDroppedDelta")),
    freezeCount: sum(pick(samples, "freezeCountDelta")),
    freezeDurationMs: roundTo(sum(pick(samples, "freezeDurationDeltaMs"))),
    nackCount: sum(pick(samples, "nackCountDelta")),
    pliCount: sum(pick(samples, "pliCountDelta")),
  };
}

/** Null for an empty window: a snapshot says something only about samples it covers. */
export function snapshotProperties(
  session: CameraSession,
  snapshot: { index: number; window: readonly TelemetrySample[] },
  cameraCount: number,
  now: number,
): Record<string, string | number> | null {
  const { window } = snapshot;
  const last = window[window.length - 1];
  if (!last) return null;
  const sums = totals(window);
  return {
    session_id: session.sessionId,
    camera_id: session.cameraId,
    camera_count: cameraCount,
    snapshot_index: snapshot.index,
    elapsed_seconds: elapsedSeconds(session, now),
    ...runFigures(window),
    resolution_width: last.width,
    resolution_height: last.height,
    resolution_changes: resolutionChanges(window),
    codec: session.codec,
    packet_loss_rate: roundTo(mean(pick(window, "packetLossRate")), 4),
    frames_dropped_delta: sums.framesDropped,
    freeze_count_delta: sums.freezeCount,
    freeze_duration_delta_ms: sums.freezeDurationMs,
    nack_count_delta: sums.nackCount,
    pli_count_delta: sums.pliCount,
    connection_type: session.connectionType,
    protocol: session.protocol,
    network_type: session.networkType,
  };
}

/** Null for a session that never took a sample. */
export function summaryProperties(
  session: CameraSession,
  now: number,
): Record<string, string | number> | null {
  const { samples } = session;
  const last = samples[samples.length - 1];
  if (!last) return null;
  const loss = pick(samples, "packetLossRate");
  const sums = totals(samples);
  const properties: Record<string, string | number> = {
    session_id: session.sessionId,
    camera_id: session.cameraId,
    duration_seconds: elapsedSeconds(session, now),
    camera_count_max: session.peakCameraCount,
    ...runFigures(samples),
    max_bitrate_mbps: roundTo(maxOf(pick(samples, "bitrateMbps")), 2),
    codec: session.codec,
    resolution_start: session.startResolution,
    resolution_end: `${last.width}x${last.height}`,
    resolution_changes_total: resolutionChanges(samples),
    p95_rtt_ms: roundTo(p95(pick(samples, "rttMs"))),
    avg_packet_loss_rate: roundTo(mean(loss), 4),
    max_packet_loss_rate: roundTo(maxWindowMean(loss, LOSS_WINDOW_SAMPLES), 4),
    frames_dropped_total: sums.framesDropped,
    freeze_count_total: sums.freezeCount,
    freeze_duration_total_ms: sums.freezeDurationMs,
    nack_count_total: sums.nackCount,
    pli_count_total: sums.pliCount,
    connection_type: session.connectionType,
    protocol: session.protocol,
    network_type: session.networkType,
    quality_rating: qualityRating({
      meanFps: mean(pick(samples, "fps")),
      meanLossRate: mean(loss),
      meanRttMs: mean(pick(samples, "rttMs")),
      freezeTotal: sums.freezeCount,
    }),
    snapshots_count: session.snapshotIndex,
  };
  if (session.connectionTimeMs !== 0) properties.connection_time_ms = session.connectionTimeMs;
  if (session.disconnectReason) properties.disconnect_reason = session.disconnectReason;
  return properties;
}
