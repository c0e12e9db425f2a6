// The camera sessions of the live view: one per connected camera, sampled at each poll, ended
// with a summary when the camera leaves the connected set or the live feed is left. Every
// failure is swallowed: a report that cannot be read costs that camera one sample.
import type { ConnectionTimings, DisconnectReason } from "../lib/signaling/cameraLinks";
import type { SystemPerformance } from "../lib/systemPerformance";
import {
  createCameraSession,
  degradationDue,
  degradationTriggers,
  degradedProperties,
  recordSample,
  snapshotProperties,
  summaryProperties,
  takeSnapshotWindow,
  type CameraSession,
  type SessionEndReason,
} from "./cameraSession";
import { readStatsReport, type LinkReading } from "./statsReport";

export interface CameraTelemetryDeps {
  /** Sends through the consent gate; true when the event was handed on. */
  capture(event: string, properties: Record<string, unknown>): boolean;
  analyticsEnabled(): boolean;
  sampleSystem(): Promise<Partial<SystemPerformance> | null>;
  now(): number;
  random?(): number;
}

export interface CameraTelemetry {
  /** The cameras whose records are connected now, in any order. */
  follow(
    connected: readonly string[],
    timings: ReadonlyMap<string, ConnectionTimings>,
    disconnectReasons: Map<string, DisconnectReason>,
  ): void;
  /** Samples every connected link that has a session, without waiting for earlier samples. */
  poll(links: ReadonlyMap<string, RTCPeerConnection>): void;
  /** Ends every open session; one that already has a reason keeps it. */
  endAll(reason: SessionEndReason): void;
}

export function createCameraTelemetry(deps: CameraTelemetryDeps): CameraTelemetry {
  const sessions = new Map<string, CameraSession>();
  let connectedCount = 0;

  const end = (session: CameraSession) => {
    sessions.delete(session.cameraId);
    const properties = summaryProperties(session, deps.now());
    if (properties) deps.capture("webrtc_session_summary", properties);
  };

  const sendSnapshot = async (
    properties: Record<string, string | number>,
  ): Promise<void> => {
    if (!deps.analyticsEnabled()) return;
    const system = await deps.sampleSystem().catch(() => null);
    deps.capture("webrtc_quality_snapshot", { ...properties, ...system });
  };

  const sample = async (session: CameraSession, link: RTCPeerConnection) => {
    let reading: LinkReading;
    try {
      reading = readStatsReport(await link.getStats());
    } catch {
      return;
    }
    // The camera may have left, or come back as a new session, while its report was read.
    if (sessions.get(session.cameraId) !== session) return;
    const now = deps.now();
    const taken = recordSample(session, reading, now);
    for (const trigger of degradationTriggers(taken)) {
      if (!degradationDue(session, trigger, now)) continue;
      const properties = degradedProperties(session, taken, trigger, now);
      if (deps.capture("webrtc_quality_degraded", properties)) {
        session.lastDegradedTime.set(trigger, now);
      }
    }
    session.peakCameraCount = Math.max(session.peakCameraCount, connectedCount);
    const snapshot = takeSnapshotWindow(session, now);
    const properties = snapshot && snapshotProperties(session, snapshot, connectedCount, now);
    if (properties) await sendSnapshot(properties);
  };

  return {
    follow(connected, timings, disconnectReasons) {
      const current = new Set(connected);
      connectedCount = current.size;
      const now = deps.now();
      for (const session of [...sessions.values()]) {
        if (current.has(session.cameraId)) continue;
        const reason = disconnectReasons.get(session.cameraId);
        disconnectReasons.delete(session.cameraId);
        session.disconnectReason = reason ?? "";
        end(session);
      }
      for (const id of current) {
        if (sessions.has(id)) continue;
        sessions.set(id, createCameraSession(id, now, current.size, timings.get(id), deps.random));
      }
    },

    poll(links) {
      for (const [id, link] of links) {
        const session = sessions.get(id);
        if (!session || link.connectionState !== "connected") continue;
        sample(session, link).catch(() => {});
      }
    },

    endAll(reason) {
      for (const session of [...sessions.values()]) {
        session.disconnectReason ||= reason;
        end(session);
      }
    },
  };
}
