// @vitest-environment node
// The send time the phone stand-in paints into its picture, read back as the latency benchmark
// reads it: after scaling and with the noise of a lossy codec, and refused when misread.
import { describe, expect, it } from "vitest";
import { decodeTimecode, paintTimecode } from "../../../../testing/signaling/phone/timecode.mjs";

const MS = 1_765_900_000_123;

// A grey picture with the strip painted on it, as RGBA bytes.
function painted(ms: number, width: number, height: number): Uint8ClampedArray {
  const rgba = new Uint8ClampedArray(width * height * 4).fill(128);
  const ctx = {
    fillStyle: "#000000" as unknown,
    fillRect(x: number, y: number, w: number, h: number) {
      const value = this.fillStyle === "#ffffff" ? 255 : 0;
      for (let row = y; row < y + h; row += 1) {
        for (let col = x; col < x + w; col += 1) {
          const at = (row * width + col) * 4;
          rgba.fill(value, at, at + 3);
        }
      }
    },
  };
  paintTimecode(ctx, ms, width, height);
  return rgba;
}

function scaled(rgba: Uint8ClampedArray, from: [number, number], to: [number, number]) {
  const out = new Uint8ClampedArray(to[0] * to[1] * 4);
  for (let y = 0; y < to[1]; y += 1) {
    for (let x = 0; x < to[0]; x += 1) {
      const sx = Math.floor((x * from[0]) / to[0]);
      const sy = Math.floor((y * from[1]) / to[1]);
      const at = (sy * from[0] + sx) * 4;
      out.set(rgba.subarray(at, at + 4), (y * to[0] + x) * 4);
    }
  }
  return out;
}

// Deterministic noise of up to ±amplitude on every channel.
function noisy(rgba: Uint8ClampedArray, amplitude: number) {
  let seed = 7;
  return rgba.map((value) => {
    seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
    return value + ((seed % (2 * amplitude + 1)) - amplitude);
  });
}

describe("painted send time", () => {
  const resized = (width: number, height: number) => (p: Uint8ClampedArray) =>
    decodeTimecode(scaled(p, [640, 360], [width, height]), width, height);

  it.each([
    ["as painted", (p: Uint8ClampedArray) => decodeTimecode(p, 640, 360)],
    ["scaled down to 426 x 240", resized(426, 240)],
    ["scaled up to 1280 x 720", resized(1280, 720)],
    ["with codec-like noise", (p: Uint8ClampedArray) => decodeTimecode(noisy(p, 60), 640, 360)],
  ])("reads back %s", (_name, read) => {
    expect(read(painted(MS, 640, 360))).toBe(MS);
  });

  it.each([
    ["an all-black strip", () => new Uint8ClampedArray(640 * 360 * 4)],
    ["an all-white strip", () => new Uint8ClampedArray(640 * 360 * 4).fill(255)],
    [
      "a strip with one cell misread",
      () => {
        const rgba = painted(MS, 640, 360);
        // Invert the middle of the last time cell (column 43 of 48).
        for (let y = 330; y < 352; y += 1) {
          for (let x = 576; x < 584; x += 1) {
            const at = (y * 640 + x) * 4;
            rgba.set([255 - rgba[at]!, 255 - rgba[at + 1]!, 255 - rgba[at + 2]!], at);
          }
        }
        return rgba;
      },
    ],
  ])("gives null for %s", (_name, picture) => {
    expect(decodeTimecode(picture(), 640, 360)).toBeNull();
  });
});
