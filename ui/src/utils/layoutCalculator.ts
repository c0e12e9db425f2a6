// Placement of two camera pictures side by side. Rectangles are in the container's own pixels and
// never rounded, so the live canvas, the recorder and the preset thumbnails, which each run this
// on their own size, all show the same composition.

export interface VideoData {
  uuid: string;
  /** Decoded width divided by decoded height. */
  aspectRatio: number;
  /** Whatever else the caller needs back; handed back untouched. */
  [extra: string]: unknown;
}

export interface LayoutResult<T> {
  video: T;
  x: number;
  y: number;
  width: number;
  height: number;
}

// Below this relative difference two shapes count as alike and share the container equally.
const SIMILAR_SHAPE_LIMIT = 0.15;
const REFERENCE_WIDTH = 1920;

/** The gap scales with the container below 1000 pixels, so a thumbnail keeps a visible line. */
function gapFor(containerWidth: number, fullGap: number): number {
  if (containerWidth > 1000) return fullGap;
  return Math.max((fullGap * containerWidth) / REFERENCE_WIDTH, 1);
}

type Rect = Omit<LayoutResult<never>, "video">;

/** Fits a picture whole into a box, centred along the axis it does not fill. */
function fitInto(ratio: number, x: number, y: number, width: number, height: number): Rect {
  if (ratio > width / height) {
    const fittedHeight = width / ratio;
    return { x, y: y + (height - fittedHeight) / 2, width, height: fittedHeight };
  }
  const fittedWidth = height * ratio;
  return { x: x + (width - fittedWidth) / 2, y, width: fittedWidth, height };
}

/**
 * Two pictures side by side, in the order given. Two portrait pictures are shown at full height
 * with a gap (the input order decides which is left); two pictures of similar shape split the
 * container in halves (again in input order); otherwise the narrower picture takes the left edge
 * at full height and the wider one is fitted into what remains, whatever the input order.
 */
export function calculateSideBySideLayout<T extends VideoData>(
  videos: readonly T[],
  containerWidth: number,
  containerHeight: number,
): LayoutResult<T>[] {
  const [first, second] = videos;
  if (videos.length !== 2 || first === undefined || second === undefined) {
    throw new Error("sideBySide layout requires exactly 2 videos");
  }
  const W = containerWidth;
  const H = containerHeight;
  // Equal ratios keep the request order: the first input counts as the narrower one.
  const firstIsNarrow = first.aspectRatio <= second.aspectRatio;
  const n = Math.min(first.aspectRatio, second.aspectRatio);
  const m = Math.max(first.aspectRatio, second.aspectRatio);

  if (n < 1 && m < 1) {
    // Not scaled down when the pair is wider than the container: the outer edges are cut off.
    const gap = gapFor(W, 10);
    const firstWidth = H * first.aspectRatio;
    const secondWidth = H * second.aspectRatio;
    const start = (W - (firstWidth + gap + secondWidth)) / 2;
    return [
      { video: first, x: start, y: 0, width: firstWidth, height: H },
      { video: second, x: start + firstWidth + gap, y: 0, width: secondWidth, height: H },
    ];
  }

  if (Math.abs(n - m) / ((n + m) / 2) < SIMILAR_SHAPE_LIMIT) {
    const half = W / 2;
    return [
      { video: first, ...fitInto(first.aspectRatio, 0, 0, half, H) },
      { video: second, ...fitInto(second.aspectRatio, half, 0, half, H) },
    ];
  }

  const gap = gapFor(W, 5);
  const leftWidth = H * n;
  const remaining = W - leftWidth - gap;
  let narrowRect: Rect;
  let wideRect: Rect;
  if (remaining <= 0) {
    // The narrower picture alone fills the container at full height (both very wide shapes), so
    // the wider one would get no room. Both are scaled to one common height at which the pair,
    // with its gap, spans the width exactly, and the pair is centred vertically: nothing is cut
    // off and the narrower picture stays on the left as in the ordinary case.
    const height = Math.max((W - gap) / (n + m), 0);
    const y = (H - height) / 2;
    narrowRect = { x: 0, y, width: height * n, height };
    wideRect = { x: height * n + gap, y, width: height * m, height };
  } else {
    narrowRect = { x: 0, y: 0, width: leftWidth, height: H };
    wideRect =
      m > remaining / H
        ? {
            x: leftWidth + gap,
            y: (H - remaining / m) / 2,
            width: remaining,
            height: remaining / m,
          }
        : { x: leftWidth + gap + (remaining - H * m) / 2, y: 0, width: H * m, height: H };
  }
  return firstIsNarrow
    ? [
        { video: first, ...narrowRect },
        { video: second, ...wideRect },
      ]
    : [
        { video: first, ...wideRect },
        { video: second, ...narrowRect },
      ];
}
