// Snapshots of how a recording holds up: the machine's load, the interface's own frame rate and
// the encoder's counters, sent while a take records. Fast at the start and while something
// strains, slow once the take runs steadily. Nothing here can touch the take: every failure
// only costs a snapshot.
import { useEffect, useRef } from "react";
import { isAnalyticsEnabled } from "../lib/analytics";
import { getSystemPerformance } from "../lib/systemPerformance";
import type { WorkerToMainStatus } from "../recording/recorderMessages";
import { captureQuietly } from "../telemetry/captureQuietly";
import {
  ADAPTIVE_MS,
  FIRST_SNAPSHOT_MS,
  FrameCounter,
  nextSnapshotDelay,
  performanceSnapshotProperties,
  showsStrain,
  snapshotPhase,
  uiFps,
} from "../telemetry/recordingPerformance";

export function useRecordingPerformance(
  isRecording: boolean,
  encoderStatus: WorkerToMainStatus | null,
  requestEncoderStatus: () => void,
): void {
  // Read when a snapshot is sent, so the answer to its own request can be in it.
  const statusRef = useRef(encoderStatus);
  const requestRef = useRef(requestEncoderStatus);
  useEffect(() => {
    statusRef.current = encoderStatus;
    requestRef.current = requestEncoderStatus;
  });

  useEffect(() => {
    if (!isRecording) return;
    const start = performance.now();
    const counter = new FrameCounter(start);
    let index = 0;
    let deadline = 0;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;

    let frameRequest = requestAnimationFrame(function onFrame(time) {
      counter.frame(time);
      frameRequest = requestAnimationFrame(onFrame);
    });

    const schedule = () => {
      if (stopped) return;
      const now = performance.now();
      timer = setTimeout(() => void snapshot(), nextSnapshotDelay(now - start, now, deadline));
    };

    const snapshot = async () => {
      if (!isAnalyticsEnabled()) {
        schedule();
        return;
      }
      const now = performance.now();
      const elapsedMs = now - start;
      const phase = snapshotPhase(elapsedMs, now, deadline);
      // The window closes now, not after the system sample has come back, so the frames and
      // the time they are divided by belong to the same stretch.
      const window = counter.take(now);
      try {
        requestRef.current();
      } catch {
        // A recorder that cannot be asked leaves its last figures in the snapshot.
      }
      const system = await getSystemPerformance().catch(() => null);
      if (stopped) return;
      captureQuietly(
        "recording_performance_snapshot",
        performanceSnapshotProperties({
          elapsedMs,
          index,
          phase,
          system,
          window,
          status: statusRef.current,
        }),
      );
      index++;
      if (showsStrain(system?.cpu_percent, uiFps(window))) {
        deadline = performance.now() + ADAPTIVE_MS;
      }
      schedule();
    };

    timer = setTimeout(() => void snapshot(), FIRST_SNAPSHOT_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
      cancelAnimationFrame(frameRequest);
    };
  }, [isRecording]);
}
