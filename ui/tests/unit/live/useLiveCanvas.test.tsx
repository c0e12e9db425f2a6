import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLiveCanvas } from "../../../src/hooks/useLiveCanvas";
import type { Camera } from "../../../src/lib/signaling/cameraLinks";

beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function fakeVideo(paused: boolean, stream: boolean) {
  return {
    paused,
    srcObject: stream ? ({} as MediaStream) : null,
    videoWidth: 1280,
    videoHeight: 720,
    readyState: 4,
    play: vi.fn(async () => {}),
  };
}

const camera = (uuid: string, number: number): Camera => ({
  uuid,
  number,
  label: `Camera ${number}`,
  connected: true,
});

function renderCanvas() {
  const drawImage = vi.fn();
  const context = {
    fillRect: vi.fn(),
    drawImage,
    measureText: () => ({ width: 40 }),
    beginPath() {},
    roundRect() {},
    fill() {},
    fillText() {},
  };
  const canvas = document.createElement("canvas");
  vi.spyOn(canvas, "getContext").mockReturnValue(context as never);
  const videos = {
    playing: fakeVideo(false, true),
    paused: fakeVideo(true, true),
    streamless: fakeVideo(true, false),
  };
  const videoRefs = { current: new Map(Object.entries(videos)) as never };
  const hook = renderHook(() =>
    useLiveCanvas({
      canvasRef: { current: canvas },
      cameras: new Map([["playing", camera("playing", 1)]]),
      effectiveCameras: ["playing"],
      activeLayout: "single",
      videoRefs,
      isRecording: false,
    }),
  );
  return { ...hook, drawImage, videos };
}

describe("the live canvas's loop", () => {
  it("sets paused cameras with a stream playing before it draws", () => {
    const { videos, drawImage } = renderCanvas();
    expect(videos.paused.play).toHaveBeenCalledTimes(1);
    expect(videos.streamless.play).not.toHaveBeenCalled();
    expect(videos.playing.play).not.toHaveBeenCalled();
    expect(drawImage).not.toHaveBeenCalled();
  });

  it("draws on animation frames until it is unmounted", () => {
    const { drawImage, unmount } = renderCanvas();
    act(() => vi.advanceTimersByTime(200));
    const drawn = drawImage.mock.calls.length;
    expect(drawn).toBeGreaterThanOrEqual(10);
    expect(drawImage).toHaveBeenLastCalledWith(expect.anything(), 0, 0, 1920, 1080);
    unmount();
    act(() => vi.advanceTimersByTime(200));
    expect(drawImage).toHaveBeenCalledTimes(drawn);
  });
});
