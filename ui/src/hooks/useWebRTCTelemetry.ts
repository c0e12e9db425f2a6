// Connection telemetry of the live view: camera sessions that follow the connected cameras,
// sampled every few seconds for quality snapshots, degradation events and a summary at the end.
// It lives as long as the live feed is shown; leaving the feed ends every session.
import { useEffect, useRef, type RefObject } from "react";
import { isAnalyticsEnabled } from "../lib/analytics";
import type { Camera, ConnectionTimings, DisconnectReason } from "../lib/signaling/cameraLinks";
import { getSystemPerformance } from "../lib/systemPerformance";
import { POLL_INTERVAL_MS } from "../telemetry/cameraSession";
import { createCameraTelemetry, type CameraTelemetry } from "../telemetry/cameraTelemetry";
import { captureQuietly } from "../telemetry/captureQuietly";

export function useWebRTCTelemetry(
  peerConnectionsRef: RefObject<Map<string, RTCPeerConnection>>,
  cameras: ReadonlyMap<string, Camera>,
  connectionTimingsRef: RefObject<Map<string, ConnectionTimings>>,
  disconnectReasonsRef: RefObject<Map<string, DisconnectReason>>,
): void {
  const telemetryRef = useRef<CameraTelemetry | null>(null);

  useEffect(() => {
    const telemetry = createCameraTelemetry({
      capture: captureQuietly,
      analyticsEnabled: isAnalyticsEnabled,
      sampleSystem: getSystemPerformance,
      now: Date.now,
    });
    telemetryRef.current = telemetry;
    return () => {
      telemetryRef.current = null;
      telemetry.endAll("unmount");
    };
  }, []);

  useEffect(() => {
    const connected = [...cameras].filter(([, camera]) => camera.connected).map(([id]) => id);
    telemetryRef.current?.follow(
      connected,
      connectionTimingsRef.current,
      disconnectReasonsRef.current,
    );
  }, [cameras, connectionTimingsRef, disconnectReasonsRef]);

  // Restarted with every change of the camera table, so a new camera's first sample comes a
  // whole interval after it appeared.
  useEffect(() => {
    const timer = setInterval(
      () => telemetryRef.current?.poll(peerConnectionsRef.current),
      POLL_INTERVAL_MS,
    );
    return () => clearInterval(timer);
  }, [cameras, peerConnectionsRef]);
}
