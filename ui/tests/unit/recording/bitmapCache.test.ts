import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bindLastBitmapCache } from "../../../src/video/bitmapCache";

interface FakeBitmap {
  id: number;
  close: ReturnType<typeof vi.fn>;
}

function fakeBitmap(id: number): FakeBitmap {
  return { id, close: vi.fn() };
}

/** A video element as far as the cache sees it; frame callbacks only when asked for. */
function fakeVideo(withFrameCallbacks: boolean) {
  const frames: Array<() => void> = [];
  const video = {
    paused: false,
    readyState: 4,
    ...(withFrameCallbacks && {
      requestVideoFrameCallback: vi.fn((callback: () => void) => frames.push(callback)),
      cancelVideoFrameCallback: vi.fn(),
    }),
  };
  /** Presents one frame: runs the callback registered last. */
  const present = () => frames.shift()?.();
  return { video, element: video as unknown as HTMLVideoElement, present, frames };
}

// Lets the bitmap promises (already resolved or rejected) reach their handlers.
async function settle() {
  for (let turn = 0; turn < 5; turn += 1) await Promise.resolve();
}

let nextId = 0;
let createImageBitmap: ReturnType<typeof vi.fn>;

beforeEach(() => {
  nextId = 0;
  createImageBitmap = vi.fn(async () => fakeBitmap(++nextId));
  vi.stubGlobal("createImageBitmap", createImageBitmap);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("bindLastBitmapCache with frame callbacks", () => {
  it("gives one bitmap per presented frame and registers for the next", async () => {
    const { element, present, frames } = fakeVideo(true);
    const consume = vi.fn();
    bindLastBitmapCache(element, consume);

    present();
    present();
    await settle();
    expect(consume).toHaveBeenCalledTimes(2);
    expect(createImageBitmap).toHaveBeenCalledWith(element);
    expect(frames).toHaveLength(1);
  });

  it.each([
    ["paused", { paused: true, readyState: 4 }],
    ["without a current frame", { paused: false, readyState: 1 }],
  ])("makes no bitmap while %s but keeps listening", async (_name, state) => {
    const { video, element, present, frames } = fakeVideo(true);
    Object.assign(video, state);
    const consume = vi.fn();
    bindLastBitmapCache(element, consume);

    present();
    await Promise.resolve();
    expect(createImageBitmap).not.toHaveBeenCalled();
    expect(frames).toHaveLength(1);
  });

  it("cancels the pending callback on release and closes a bitmap that finishes after it", async () => {
    const { video, element, present } = fakeVideo(true);
    let finish: (bitmap: FakeBitmap) => void = () => {};
    createImageBitmap.mockImplementationOnce(
      () => new Promise<FakeBitmap>((resolve) => (finish = resolve)),
    );
    const consume = vi.fn();
    const release = bindLastBitmapCache(element, consume);

    present();
    release();
    const late = fakeBitmap(99);
    finish(late);
    await settle();
    expect(late.close).toHaveBeenCalled();
    expect(consume).not.toHaveBeenCalled();
    expect(video.cancelVideoFrameCallback).toHaveBeenCalledTimes(1);
  });

  it("logs a failed bitmap and goes on with the next frame", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { element, present } = fakeVideo(true);
    createImageBitmap.mockRejectedValueOnce(new Error("decode"));
    const consume = vi.fn();
    bindLastBitmapCache(element, consume);

    present();
    present();
    await settle();
    expect(consume).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith("[BitmapCache] Failed to create bitmap:", expect.any(Error));
  });
});

describe("bindLastBitmapCache without frame callbacks", () => {
  it("polls every 33 ms until released", async () => {
    vi.useFakeTimers();
    const { element } = fakeVideo(false);
    const consume = vi.fn();
    const release = bindLastBitmapCache(element, consume);

    await vi.advanceTimersByTimeAsync(32);
    expect(createImageBitmap).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(33);
    expect(consume).toHaveBeenCalledTimes(2);

    release();
    await vi.advanceTimersByTimeAsync(330);
    expect(createImageBitmap).toHaveBeenCalledTimes(2);
  });
});
