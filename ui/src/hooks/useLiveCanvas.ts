// The drawing loop of the live canvas. The cameras' video elements never enter the document:
// they are drawn from where the live session keeps them, so leaving the page and coming back
// neither moves nor pauses them.
import { useEffect, type RefObject } from "react";
import type { Camera } from "../lib/signaling/cameraLinks";
import { drawLiveFrame, isFrameDue, liveFrameIntervalMs } from "../utils/liveFrame";

export interface LiveCanvasOptions {
  canvasRef: RefObject<HTMLCanvasElement | null>;
  cameras: ReadonlyMap<string, Camera>;
  /** The effective cameras, in layout order. */
  effectiveCameras: readonly string[];
  activeLayout: string;
  videoRefs: RefObject<Map<string, HTMLVideoElement>>;
  isRecording: boolean;
}

const platform = () => (typeof navigator === "undefined" ? "" : (navigator.platform ?? ""));

// A camera paused while the page was away would otherwise stay frozen on the canvas.
function playPausedCameras(videos: Iterable<HTMLVideoElement>) {
  for (const video of videos) {
    if (video.paused && video.srcObject) video.play().catch(() => {});
  }
}

export function useLiveCanvas({
  canvasRef,
  cameras,
  effectiveCameras,
  activeLayout,
  videoRefs,
  isRecording,
}: LiveCanvasOptions): void {
  useEffect(() => {
    const context = canvasRef.current?.getContext("2d");
    if (!context) return;
    const videos = videoRefs.current;
    playPausedCameras(videos.values());

    const numbers = new Map([...cameras.values()].map((camera) => [camera.uuid, camera.number]));
    const intervalMs = liveFrameIntervalMs(platform(), isRecording);
    let lastDrawn: number | null = null;
    let request = 0;
    const onFrame = (now: number) => {
      request = requestAnimationFrame(onFrame);
      if (!isFrameDue(now, lastDrawn, intervalMs)) return;
      lastDrawn = now;
      drawLiveFrame(context, {
        cameras: effectiveCameras,
        videos,
        layout: activeLayout,
        numbers,
      });
    };
    request = requestAnimationFrame(onFrame);
    return () => cancelAnimationFrame(request);
  }, [canvasRef, cameras, effectiveCameras, activeLayout, videoRefs, isRecording]);
}
