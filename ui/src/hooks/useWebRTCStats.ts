// The statistics overlay's figures: every connected camera link read once a second, only while
// the overlay is on. Reading statistics costs the browser work on its network thread, so nothing
// is read while nobody looks.
import { useEffect, useState, type RefObject } from "react";
import {
  readStatsReport,
  transportInfo,
  type LinkReading,
  type TransportInfo,
} from "../telemetry/statsReport";

export const STATS_INTERVAL_MS = 1_000;

export interface CameraStats {
  framesPerSecond: number;
  width: number;
  height: number;
  codec: string;
  bitrateMbps: number;
  /** Seconds. */
  roundTripTime: number;
  framesDropped: number;
  packetsLost: number;
  packetsReceived: number;
  /** Seconds. */
  jitter: number;
  transport: TransportInfo | null;
}

export type CameraStatsTable = ReadonlyMap<string, CameraStats>;

const NO_STATS: CameraStatsTable = new Map();

interface PreviousReading {
  bytesReceived: number;
  time: number;
}

export function useWebRTCStats(
  peerConnectionsRef: RefObject<Map<string, RTCPeerConnection>>,
  enabled: boolean,
): CameraStatsTable {
  const [stats, setStats] = useState<CameraStatsTable>(NO_STATS);

  useEffect(() => {
    if (!enabled) return;
    // Kept per run of the overlay: switching it off forgets them.
    const previous = new Map<string, PreviousReading>();
    let stopped = false;
    let started = 0;
    let applied = 0;

    const readLink = async (id: string, link: RTCPeerConnection) => {
      let reading: LinkReading;
      try {
        reading = readStatsReport(await link.getStats());
      } catch {
        return null;
      }
      const time = Date.now();
      const before = previous.get(id);
      const grown = before ? reading.bytesReceived - before.bytesReceived : 0;
      const seconds = before ? (time - before.time) / 1000 : 0;
      previous.set(id, { bytesReceived: reading.bytesReceived, time });
      const entry: CameraStats = {
        framesPerSecond: reading.framesPerSecond,
        width: reading.frameWidth,
        height: reading.frameHeight,
        codec: reading.codec,
        bitrateMbps: grown > 0 && seconds > 0 ? (grown * 8) / (seconds * 1_000_000) : 0,
        roundTripTime: reading.roundTripTime,
        framesDropped: reading.framesDropped,
        packetsLost: reading.packetsLost,
        packetsReceived: reading.packetsReceived,
        jitter: reading.jitter,
        transport: transportInfo(reading),
      };
      return [id, entry] as const;
    };

    const sample = async () => {
      const sequence = ++started;
      const links = peerConnectionsRef.current;
      for (const id of previous.keys()) if (!links.has(id)) previous.delete(id);
      const connected = [...links].filter(([, link]) => link.connectionState === "connected");
      const entries = await Promise.all(connected.map(([id, link]) => readLink(id, link)));
      // A slow report must not put older figures over newer ones.
      if (stopped || sequence < applied) return;
      applied = sequence;
      setStats(links.size === 0 ? NO_STATS : new Map(entries.filter((entry) => entry !== null)));
    };

    void sample();
    const timer = setInterval(() => void sample(), STATS_INTERVAL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
      setStats(NO_STATS);
    };
  }, [enabled, peerConnectionsRef]);

  return enabled ? stats : NO_STATS;
}
