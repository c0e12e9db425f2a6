// The one live session of the run: the pairing session, the camera links on its channel and the
// session clock. The session secret stays inside; nothing that reads the session can see it.
import { useState } from "react";
import type { Camera, ConnectionTimings, DisconnectReason } from "../lib/signaling/cameraLinks";
import { useNativeMultiCameraWebRTC, type MultiCameraWebRTC, type WsStatus } from "./useNativeMultiCameraWebRTC";
import { useServerManagement } from "./useServerManagement";
import { useTimer } from "./useTimer";

export type { Camera, ConnectionTimings, DisconnectReason, WsStatus };

export interface RehabSession extends MultiCameraWebRTC {
  qrUrl: string;
  sessionCode: string;
  sessionTime: string;
}

export function useRehabSession(): RehabSession {
  const { qrUrl, sessionCode, sessionSecret } = useServerManagement();
  const live = useNativeMultiCameraWebRTC(sessionCode, sessionSecret);

  const isAnyVideoPlaying = [...live.cameras.values()].some((camera) => camera.connected);
  // Latched during render: the clock runs from the first connected camera to the end of the run.
  const [hasEverStarted, setHasEverStarted] = useState(false);
  if (isAnyVideoPlaying && !hasEverStarted) setHasEverStarted(true);
  const clock = useTimer(isAnyVideoPlaying || hasEverStarted);

  return { ...live, qrUrl, sessionCode, sessionTime: clock.formattedTime };
}
