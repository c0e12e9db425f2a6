import { describe, expect, it } from "vitest";
import {
  drawLiveFrame,
  isFrameDue,
  liveFrameIntervalMs,
  type LiveVideo,
} from "../../../src/utils/liveFrame";

describe("the live canvas's frame pacing", () => {
  it("draws every frame of a 60 Hz display, early or late by a fraction of a millisecond", () => {
    const interval = liveFrameIntervalMs("Linux x86_64", false);
    const jitter = [0, -0.4, 0.3, -0.6, 0.5, -0.2, 0.1, -0.5];
    let last: number | null = null;
    let drawn = 0;
    for (const [index, offset] of jitter.entries()) {
      const now = index * (1000 / 60) + offset;
      if (isFrameDue(now, last, interval)) {
        drawn += 1;
        last = now;
      }
    }
    expect(drawn).toBe(jitter.length);
  });

  it("skips the frames of a faster display", () => {
    const interval = liveFrameIntervalMs("Linux x86_64", false);
    const times = Array.from({ length: 12 }, (_, index) => index * (1000 / 120));
    let last: number | null = null;
    const drawn = times.filter((now) => {
      if (!isFrameDue(now, last, interval)) return false;
      last = now;
      return true;
    });
    expect(drawn).toHaveLength(6);
  });

  it.each([
    ["MacIntel", false, 1000 / 60],
    ["MacIntel", true, 1000 / 60],
    ["Win32", false, 1000 / 30],
    ["Win32", true, 1000 / 24],
  ])("on %s while recording %s waits %f ms", (platform, recording, interval) => {
    expect(liveFrameIntervalMs(platform, recording)).toBeCloseTo(interval);
  });
});

// Records what is drawn; text is 8 pixels per character wide.
function recordingContext() {
  const calls: unknown[][] = [];
  const context = {
    fillStyle: "",
    font: "",
    textAlign: "start",
    textBaseline: "alphabetic",
    fillRect: (...args: unknown[]) => calls.push(["fillRect", context.fillStyle, ...args]),
    drawImage: (video: LiveVideo, ...args: unknown[]) =>
      calls.push(["drawImage", (video as unknown as { id: string }).id, ...args]),
    measureText: (text: string) => ({ width: text.length * 8 }) as TextMetrics,
    beginPath: () => {},
    roundRect: (...args: unknown[]) => calls.push(["roundRect", ...args]),
    fill: () => calls.push(["fill", context.fillStyle]),
    fillText: (...args: unknown[]) =>
      calls.push(["fillText", context.fillStyle, context.font, context.textBaseline, ...args]),
  };
  return { context: context as unknown as CanvasRenderingContext2D, calls };
}

const video = (id: string, width: number, height: number, readyState = 4) =>
  ({ id, videoWidth: width, videoHeight: height, readyState }) as unknown as LiveVideo;

describe("a drawn live frame", () => {
  it("is black without cameras", () => {
    const { context, calls } = recordingContext();
    drawLiveFrame(context, { cameras: [], videos: new Map(), layout: "auto", numbers: new Map() });
    expect(calls).toEqual([["fillRect", "#000000", 0, 0, 1920, 1080]]);
  });

  it("draws each ready camera with its badge at its picture's bottom-right corner", () => {
    const { context, calls } = recordingContext();
    const videos = new Map([
      ["a", video("a", 1280, 720)],
      ["b", video("b", 1280, 720, 1)],
    ]);
    drawLiveFrame(context, {
      cameras: ["a", "b"],
      videos,
      layout: "single",
      numbers: new Map([["a", 2]]),
    });
    // "Cam 2" is 40 pixels wide, so the badge is 52 by 20, 10 pixels inside the corner.
    expect(calls).toEqual([
      ["fillRect", "#000000", 0, 0, 1920, 1080],
      ["drawImage", "a", 0, 0, 1920, 1080],
      ["roundRect", 1858, 1050, 52, 20, 4],
      ["fill", "rgba(0, 0, 0, 0.3)"],
      ["fillText", "rgba(255, 255, 255, 0.7)", "14px system-ui", "top", "Cam 2", 1864, 1053],
    ]);
  });

  it("leaves out a camera that is not ready", () => {
    const { context, calls } = recordingContext();
    drawLiveFrame(context, {
      cameras: ["a"],
      videos: new Map([["a", video("a", 1280, 720, 1)]]),
      layout: "single",
      numbers: new Map(),
    });
    expect(calls.filter(([name]) => name === "drawImage")).toEqual([]);
  });
});
