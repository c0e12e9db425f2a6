// One picture of the live canvas: the cameras laid out on the logical 1920 x 1080 canvas, each
// with its number in a small badge, and the pacing of the loop that draws them.
import { calculateVideoLayout, isVideoReady, type VideoSource } from "./videoLayout";

export const LIVE_CANVAS_WIDTH = 1920;
export const LIVE_CANVAS_HEIGHT = 1080;

// Animation frames of a 60 Hz display arrive about 16.7 ms apart, give or take a fraction of a
// millisecond; without this allowance every frame that came a little early would be skipped and
// the picture would run at an uneven 30 to 60 fps.
const FRAME_JITTER_MS = 1;

/**
 * The least time between two drawn frames: 60 fps; on Windows 30, and 24 while recording, which
 * leaves the encoder the time the screen would take.
 */
export function liveFrameIntervalMs(platform: string, isRecording: boolean): number {
  if (platform.startsWith("Win")) return 1000 / (isRecording ? 24 : 30);
  return 1000 / 60;
}

export function isFrameDue(now: number, lastDrawn: number | null, intervalMs: number): boolean {
  return lastDrawn === null || now - lastDrawn >= intervalMs - FRAME_JITTER_MS;
}

export type LiveVideo = VideoSource & CanvasImageSource;

export interface LiveFrame {
  /** The effective cameras, in layout order. */
  cameras: readonly string[];
  videos: ReadonlyMap<string, LiveVideo>;
  layout: string;
  /** Camera id to the number shown in its badge. */
  numbers: ReadonlyMap<string, number>;
}

const BADGE = {
  font: "14px system-ui",
  paddingX: 6,
  paddingTop: 3,
  height: 20,
  inset: 10,
  radius: 4,
  background: "rgba(0, 0, 0, 0.3)",
  text: "rgba(255, 255, 255, 0.7)",
} as const;

type Context = Pick<
  CanvasRenderingContext2D,
  | "fillStyle"
  | "font"
  | "textAlign"
  | "textBaseline"
  | "fillRect"
  | "drawImage"
  | "measureText"
  | "beginPath"
  | "roundRect"
  | "fill"
  | "fillText"
>;

function drawBadge(
  context: Context,
  text: string,
  picture: { x: number; y: number; width: number; height: number },
) {
  context.font = BADGE.font;
  const width = context.measureText(text).width + 2 * BADGE.paddingX;
  const x = picture.x + picture.width - BADGE.inset - width;
  const y = picture.y + picture.height - BADGE.inset - BADGE.height;
  context.fillStyle = BADGE.background;
  context.beginPath();
  context.roundRect(x, y, width, BADGE.height, BADGE.radius);
  context.fill();
  context.fillStyle = BADGE.text;
  context.textAlign = "left";
  context.textBaseline = "top";
  context.fillText(text, x + BADGE.paddingX, y + BADGE.paddingTop);
}

export function drawLiveFrame(context: Context, frame: LiveFrame): void {
  context.fillStyle = "#000000";
  context.fillRect(0, 0, LIVE_CANVAS_WIDTH, LIVE_CANVAS_HEIGHT);
  if (frame.cameras.length === 0) return;
  const placed = calculateVideoLayout(
    frame.cameras,
    frame.videos,
    frame.layout,
    LIVE_CANVAS_WIDTH,
    LIVE_CANVAS_HEIGHT,
  );
  for (const picture of placed) {
    const video = frame.videos.get(picture.uuid);
    if (!video || !isVideoReady(video)) continue;
    context.drawImage(video, picture.x, picture.y, picture.width, picture.height);
    drawBadge(context, `Cam ${frame.numbers.get(picture.uuid) ?? "?"}`, picture);
  }
}
