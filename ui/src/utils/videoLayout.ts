// The one placement rule of the live picture: the live canvas, both recording engines and their
// worker all lay out the cameras with this, so a recording shows what the screen shows.
import { calculateSideBySideLayout, type VideoData } from "./layoutCalculator";

export interface VideoLayout {
  uuid: string;
  x: number;
  y: number;
  width: number;
  height: number;
  aspectRatio: number;
}

export type VideoSource = Pick<HTMLVideoElement, "videoWidth" | "videoHeight" | "readyState">;

// HTMLMediaElement.HAVE_CURRENT_DATA, spelled out so that workers and tests need no element.
const HAVE_CURRENT_DATA = 2;

/**
 * A camera takes part in a layout once a current frame can be drawn. A zero height is refused
 * as well as a zero width: its ratio would be infinite and every rectangle derived from it void.
 */
export function isVideoReady(video: VideoSource | undefined | null): boolean {
  return (
    video != null &&
    video.videoWidth > 0 &&
    video.videoHeight > 0 &&
    video.readyState >= HAVE_CURRENT_DATA
  );
}

type ReadyCamera = Pick<VideoData, "uuid" | "aspectRatio">;

function fitted(camera: ReadyCamera, x: number, y: number, width: number, height: number) {
  if (camera.aspectRatio > width / height) {
    const fittedHeight = width / camera.aspectRatio;
    return { ...camera, x, y: y + (height - fittedHeight) / 2, width, height: fittedHeight };
  }
  const fittedWidth = height * camera.aspectRatio;
  return { ...camera, x: x + (width - fittedWidth) / 2, y, width: fittedWidth, height };
}

/**
 * Places the ready cameras among `cameras` (in that order) on a container. Cameras that are not
 * ready are left out; with "single" (or one camera) the first ready one fills the container, with
 * "sideBySide" and both of two cameras ready the side-by-side rule applies, and anything else
 * falls back to a two-column grid sized for every requested camera, ready or not.
 */
export function calculateVideoLayout(
  cameras: readonly string[],
  videoRefs: ReadonlyMap<string, VideoSource>,
  layoutType: string,
  containerWidth: number,
  containerHeight: number,
): VideoLayout[] {
  const count = cameras.length;
  const ready: ReadyCamera[] = [];
  for (const uuid of cameras) {
    const video = videoRefs.get(uuid);
    if (video && isVideoReady(video)) {
      ready.push({ uuid, aspectRatio: video.videoWidth / video.videoHeight });
    }
  }
  const [firstReady] = ready;
  if (firstReady === undefined) return [];

  if (layoutType === "single" || count === 1) {
    return [fitted(firstReady, 0, 0, containerWidth, containerHeight)];
  }

  if (layoutType === "sideBySide" && count === 2 && ready.length === 2) {
    return calculateSideBySideLayout(ready, containerWidth, containerHeight).map(
      ({ video, x, y, width, height }) => ({
        uuid: video.uuid,
        aspectRatio: video.aspectRatio,
        x,
        y,
        width,
        height,
      }),
    );
  }

  // The rows follow the requested count, so a camera that is still starting keeps its cell free
  // instead of making the others jump when it arrives.
  const rows = Math.ceil(count / 2);
  const cellWidth = containerWidth / 2;
  const cellHeight = containerHeight / rows;
  return ready.map((camera, index) =>
    fitted(
      camera,
      (index % 2) * cellWidth,
      Math.floor(index / 2) * cellHeight,
      cellWidth,
      cellHeight,
    ),
  );
}
