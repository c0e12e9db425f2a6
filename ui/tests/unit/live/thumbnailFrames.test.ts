import { describe, expect, it } from "vitest";
import {
  keepSecondHalf,
  pickMiddleFrame,
  type ThumbnailFrame,
} from "../../../src/utils/thumbnailFrames";

// One capture a second, as during a take, each followed by the keep rule.
function sample(captureTimes: number[]): ThumbnailFrame[] {
  let kept: ThumbnailFrame[] = [];
  for (const t of captureTimes) {
    kept = keepSecondHalf([...kept, { timestamp: t, dataUrl: `frame@${t}` }], t).kept;
  }
  return kept;
}

describe("thumbnail frames", () => {
  it.each([
    // A little late each second, as a timer is.
    ["10 s", [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0], [5, 6, 7, 8, 9, 10], 5],
    ["7 s", [1.01, 2.01, 3.02, 4.02, 5.02, 6.03, 7.03], [4.02, 5.02, 6.03, 7.03], 4.02],
    ["1 s", [1.0], [1.0], 1.0],
  ])("a %s take keeps its second half and takes the frame nearest its middle", (_name, times, kept, chosen) => {
    const frames = sample(times);
    expect(frames.map((frame) => frame.timestamp)).toEqual(kept);
    expect(pickMiddleFrame(frames)?.frame.timestamp).toBe(chosen);
  });

  it("counts the frames it drops", () => {
    const frames = [1, 2, 3].map((t) => ({ timestamp: t, dataUrl: "" }));
    expect(keepSecondHalf(frames, 4).discarded).toBe(1);
  });

  it("takes the earlier of two frames equally near the middle, and nothing from no frames", () => {
    const frames = [3, 5, 8].map((t) => ({ timestamp: t, dataUrl: `frame@${t}` }));
    expect(pickMiddleFrame(frames)).toEqual({ frame: frames[0], middle: 4, distance: 1 });
    expect(pickMiddleFrame([])).toBeNull();
  });
});
