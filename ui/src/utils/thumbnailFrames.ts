// Which of the frames sampled during a take are kept, and which one becomes its thumbnail. The
// kept frames always cover the second half of the take so far, so the thumbnail shows the middle
// of the take without holding a frame for every second of it.

export interface ThumbnailFrame {
  /** Seconds since sampling began. */
  timestamp: number;
  /** A JPEG data URL. */
  dataUrl: string;
}

/** The frames from `latest` / 2 on, and how many were dropped before it. */
export function keepSecondHalf(
  frames: readonly ThumbnailFrame[],
  latest: number,
): { kept: ThumbnailFrame[]; discarded: number } {
  const midpoint = latest / 2;
  const kept = frames.filter((frame) => frame.timestamp >= midpoint);
  return { kept, discarded: frames.length - kept.length };
}

export interface MiddleFrame {
  frame: ThumbnailFrame;
  /** Half the timestamp of the last frame: the middle of the take. */
  middle: number;
  /** How far the chosen frame is from the middle, in seconds. */
  distance: number;
}

/** The frame nearest the middle of the take (the earlier of two equally near), or null. */
export function pickMiddleFrame(frames: readonly ThumbnailFrame[]): MiddleFrame | null {
  const last = frames.at(-1);
  if (!last) return null;
  const middle = last.timestamp / 2;
  let best = frames[0]!;
  for (const frame of frames) {
    if (Math.abs(frame.timestamp - middle) < Math.abs(best.timestamp - middle)) best = frame;
  }
  return { frame: best, middle, distance: Math.abs(best.timestamp - middle) };
}
