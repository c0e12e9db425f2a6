import { useEffect, useRef } from "react";
import { NO_CAPTURE_CLASS } from "../lib/analytics";
import type { Camera } from "../lib/signaling/cameraLinks";
import { cn } from "../lib/utils";
import { useRehabSessionContext } from "../providers/RehabSessionProvider";

function Feed({ camera, video }: { camera: Camera; video: HTMLVideoElement | undefined }) {
  const slot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = slot.current;
    if (!element || !video) return;
    video.className = "h-full w-full object-contain";
    element.replaceChildren(video);
    return () => element.replaceChildren();
  }, [video]);

  return (
    <figure
      aria-label={camera.label}
      className={cn("flex flex-col gap-2", NO_CAPTURE_CLASS)}
      data-camera-id={camera.uuid}
      data-connected={camera.connected}
    >
      <div ref={slot} className="aspect-video w-80 overflow-hidden rounded-md bg-black" />
      <figcaption className="text-sm font-medium">{camera.label}</figcaption>
    </figure>
  );
}

/** The paired cameras' pictures, in camera order. */
export function CameraFeeds() {
  const { cameras, videoRefs } = useRehabSessionContext().session;
  const ordered = [...cameras.values()].sort((a, b) => a.number - b.number);
  if (ordered.length === 0) return null;
  return (
    <section aria-label="Cameras" className="flex flex-wrap gap-4">
      {ordered.map((camera) => (
        <Feed key={camera.uuid} camera={camera} video={videoRefs.current.get(camera.uuid)} />
      ))}
    </section>
  );
}
