import { describe, expect, it } from "vitest";
import {
  calculateVideoLayout,
  isVideoReady,
  type VideoSource,
} from "../../../src/utils/videoLayout";
import { calculateSideBySideLayout } from "../../../src/utils/layoutCalculator";

const W = 1920;
const H = 1080;
const PORTRAIT = 9 / 16;
const LANDSCAPE = 16 / 9;

type Rect = { x: number; y: number; width: number; height: number };

function expectRects(actual: Rect[], expected: Rect[]) {
  expect(actual).toHaveLength(expected.length);
  actual.forEach((rect, index) => {
    const want = expected[index] as Rect;
    for (const key of ["x", "y", "width", "height"] as const) {
      expect(rect[key], `${key} of entry ${index}`).toBeCloseTo(want[key], 2);
    }
  });
}

/** Both entries of a side-by-side result, checked to be two. */
function both<T>(list: T[]): [T, T] {
  expect(list).toHaveLength(2);
  return list as [T, T];
}

const pair = (first: number, second: number) => [
  { uuid: "a", aspectRatio: first },
  { uuid: "b", aspectRatio: second },
];

describe("side by side", () => {
  it.each([
    {
      name: "two portrait phones: full height, gap 10, centred in request order",
      ratios: [PORTRAIT, PORTRAIT],
      rects: [
        { x: 347.5, y: 0, width: 607.5, height: 1080 },
        { x: 965, y: 0, width: 607.5, height: 1080 },
      ],
    },
    {
      name: "portrait pair keeps request order even when the narrower comes second",
      ratios: [3 / 4, PORTRAIT],
      rects: [
        { x: (W - (810 + 10 + 607.5)) / 2, y: 0, width: 810, height: 1080 },
        { x: (W - (810 + 10 + 607.5)) / 2 + 820, y: 0, width: 607.5, height: 1080 },
      ],
    },
    {
      name: "two landscape phones are similar: equal halves, centred vertically",
      ratios: [LANDSCAPE, LANDSCAPE],
      rects: [
        { x: 0, y: 270, width: 960, height: 540 },
        { x: 960, y: 270, width: 960, height: 540 },
      ],
    },
    {
      name: "two squares are similar, not portrait: fitted into halves without a gap",
      ratios: [1, 1],
      rects: [
        { x: 0, y: 60, width: 960, height: 960 },
        { x: 960, y: 60, width: 960, height: 960 },
      ],
    },
    {
      name: "portrait with landscape: portrait left at full height, landscape in the rest",
      ratios: [PORTRAIT, LANDSCAPE],
      rects: [
        { x: 0, y: 0, width: 607.5, height: 1080 },
        { x: 612.5, y: 172.27, width: 1307.5, height: 735.47 },
      ],
    },
    {
      name: "landscape with portrait: the narrower picture is left whatever the order",
      ratios: [LANDSCAPE, PORTRAIT],
      rects: [
        { x: 612.5, y: 172.27, width: 1307.5, height: 735.47 },
        { x: 0, y: 0, width: 607.5, height: 1080 },
      ],
    },
    {
      name: "4:3 with 16:9 differ by 28.6 %: 4:3 fills the left, 16:9 fitted into the rest",
      ratios: [4 / 3, LANDSCAPE],
      rects: [
        { x: 0, y: 0, width: 1440, height: 1080 },
        { x: 1445, y: 406.41, width: 475, height: 267.19 },
      ],
    },
    {
      // |1.34375 - 1.15625| / 1.25 is exactly 0.15 in binary floating point.
      name: "a difference of exactly 0.15 counts as different",
      ratios: [1.15625, 1.34375],
      rects: [
        { x: 0, y: 0, width: 1248.75, height: 1080 },
        { x: 1253.75, y: (1080 - 666.25 / 1.34375) / 2, width: 666.25, height: 666.25 / 1.34375 },
      ],
    },
    {
      name: "a wider picture that fits at full height is centred in the rest",
      ratios: [0.5, 1.2],
      rects: [
        { x: 0, y: 0, width: 540, height: 1080 },
        { x: 545 + (1375 - 1296) / 2, y: 0, width: 1296, height: 1080 },
      ],
    },
  ])("$name", ({ ratios, rects }) => {
    const result = calculateSideBySideLayout(pair(ratios[0]!, ratios[1]!), W, H);
    expect(result.map(({ video }) => video.uuid)).toEqual(["a", "b"]);
    expectRects(result, rects);
  });

  it("equal ratios keep the request order, so reversing the input swaps the pictures", () => {
    const forward = calculateSideBySideLayout(pair(LANDSCAPE, LANDSCAPE), W, H);
    const reversed = calculateSideBySideLayout([...pair(LANDSCAPE, LANDSCAPE)].reverse(), W, H);
    expect(forward.map(({ video, x }) => [video.uuid, x])).toEqual([
      ["a", 0],
      ["b", 960],
    ]);
    expect(reversed.map(({ video, x }) => [video.uuid, x])).toEqual([
      ["b", 0],
      ["a", 960],
    ]);
  });

  it.each([
    { width: 1000, portraitGap: 10 * (1000 / 1920), shapeGap: 5 * (1000 / 1920) },
    { width: 200, portraitGap: 1.0416666, shapeGap: 1 },
    { width: 71.1, portraitGap: 1, shapeGap: 1 },
  ])("gaps for a container $width wide scale, never below 1", (gaps) => {
    const { width, portraitGap, shapeGap } = gaps;
    // A 16:9 container, as on the live canvas, so the landscape picture fills the width beside
    // the portrait one and the gap between them is the gap itself.
    const height = (width * 9) / 16;
    const portraits = calculateSideBySideLayout(pair(PORTRAIT, PORTRAIT), width, height);
    const [left, right] = both(portraits);
    expect(right.x - (left.x + left.width)).toBeCloseTo(portraitGap, 5);

    const mixed = calculateSideBySideLayout(pair(PORTRAIT, LANDSCAPE), width, height);
    const [narrow, wide] = both(mixed);
    expect(wide.x - (narrow.x + narrow.width)).toBeCloseTo(shapeGap, 5);
  });

  it("hands the caller's fields back untouched", () => {
    const camera = { label: "kept" };
    const videos = [
      { uuid: "a", aspectRatio: 1, number: 1, camera },
      { uuid: "b", aspectRatio: 2, number: 2, camera },
    ];
    const [first, second] = calculateSideBySideLayout(videos, W, H);
    expect(first?.video).toBe(videos[0]);
    expect(second?.video).toBe(videos[1]);
  });

  it.each([0, 1, 3])("refuses %i videos", (count) => {
    const videos = Array.from({ length: count }, (_, i) => ({ uuid: `c${i}`, aspectRatio: 1 }));
    expect(() => calculateSideBySideLayout(videos, W, H)).toThrow(
      new Error("sideBySide layout requires exactly 2 videos"),
    );
  });

  it("fits two very wide, different pictures whole when the narrower alone fills the width", () => {
    // 2.4 : 1 at full height is 2592 wide, more than the 1920 container.
    const [narrow, wide] = both(calculateSideBySideLayout(pair(2.4, 3.2), W, H));
    for (const rect of [narrow, wide]) {
      expect(rect.x).toBeGreaterThanOrEqual(0);
      expect(rect.width).toBeGreaterThan(0);
      expect(rect.x + rect.width).toBeLessThanOrEqual(W + 1e-9);
      expect(rect.y + rect.height).toBeLessThanOrEqual(H + 1e-9);
      expect(rect.width / rect.height).toBeCloseTo(rect === narrow ? 2.4 : 3.2, 9);
    }
    expect(narrow.x).toBe(0);
    expect(wide.x - (narrow.x + narrow.width)).toBeCloseTo(5, 9);
    expect(wide.x + wide.width).toBeCloseTo(W, 9);
    expect(narrow.y).toBeCloseTo((H - narrow.height) / 2, 9);
    expect(wide.height).toBeCloseTo(narrow.height, 9);
  });
});

describe("video readiness", () => {
  const element = (videoWidth: number, videoHeight: number, readyState: number) => ({
    videoWidth,
    videoHeight,
    readyState,
  });

  it.each([
    { name: "a current frame", video: element(1280, 720, 2), ready: true },
    { name: "no element", video: undefined, ready: false },
    { name: "no decoded width", video: element(0, 720, 4), ready: false },
    { name: "no decoded height", video: element(1280, 0, 4), ready: false },
    { name: "only metadata", video: element(1280, 720, 1), ready: false },
  ])("$name: $ready", ({ video, ready }) => {
    expect(isVideoReady(video)).toBe(ready);
  });
});

describe("video layout", () => {
  const playing = (width: number, height: number): VideoSource => ({
    videoWidth: width,
    videoHeight: height,
    readyState: 4,
  });
  const starting: VideoSource = { videoWidth: 0, videoHeight: 0, readyState: 0 };
  const refs = new Map<string, VideoSource>([
    ["landscape", playing(1280, 720)],
    ["portrait", playing(720, 1280)],
    ["square", playing(500, 500)],
    ["starting", starting],
  ]);

  it.each([
    { name: "no ids", cameras: [], layout: "single", rects: [] },
    { name: "no ready camera", cameras: ["starting", "missing"], layout: "sideBySide", rects: [] },
    {
      name: "single fits a wide picture to the width",
      cameras: ["landscape"],
      layout: "single",
      rects: [{ uuid: "landscape", x: 0, y: 0, width: 1920, height: 1080 }],
    },
    {
      name: "single fits a tall picture to the height",
      cameras: ["portrait"],
      layout: "auto",
      rects: [{ uuid: "portrait", x: 656.25, y: 0, width: 607.5, height: 1080 }],
    },
    {
      name: "single takes the first ready camera",
      cameras: ["starting", "square", "landscape"],
      layout: "single",
      rects: [{ uuid: "square", x: 420, y: 0, width: 1080, height: 1080 }],
    },
    {
      name: "side by side with both ready",
      cameras: ["portrait", "landscape"],
      layout: "sideBySide",
      rects: [
        { uuid: "portrait", x: 0, y: 0, width: 607.5, height: 1080 },
        { uuid: "landscape", x: 612.5, y: 172.27, width: 1307.5, height: 735.47 },
      ],
    },
    {
      name: "side by side with one ready falls back to the left cell of one row",
      cameras: ["starting", "landscape"],
      layout: "sideBySide",
      rects: [{ uuid: "landscape", x: 0, y: 270, width: 960, height: 540 }],
    },
    {
      name: "side by side with one ready portrait is centred in its cell",
      cameras: ["portrait", "starting"],
      layout: "sideBySide",
      rects: [{ uuid: "portrait", x: 176.25, y: 0, width: 607.5, height: 1080 }],
    },
    {
      name: "three cameras make a two by two grid",
      cameras: ["landscape", "portrait", "square"],
      layout: "auto",
      rects: [
        { uuid: "landscape", x: 0, y: 0, width: 960, height: 540 },
        { uuid: "portrait", x: 960 + (960 - 303.75) / 2, y: 0, width: 303.75, height: 540 },
        { uuid: "square", x: 210, y: 540, width: 540, height: 540 },
      ],
    },
    {
      name: "the grid counts requested cameras and places ready ones in order",
      cameras: ["starting", "square", "landscape"],
      layout: "grid",
      rects: [
        { uuid: "square", x: 210, y: 0, width: 540, height: 540 },
        { uuid: "landscape", x: 960, y: 0, width: 960, height: 540 },
      ],
    },
  ])("$name", ({ cameras, layout, rects }) => {
    const result = calculateVideoLayout(cameras, refs, layout, W, H);
    expect(result.map(({ uuid }) => uuid)).toEqual(rects.map(({ uuid }) => uuid));
    expectRects(result, rects);
  });

  it("reports each picture's decoded ratio", () => {
    const result = calculateVideoLayout(["portrait", "landscape"], refs, "sideBySide", W, H);
    expect(result.map(({ aspectRatio }) => aspectRatio)).toEqual([720 / 1280, 1280 / 720]);
  });
});
