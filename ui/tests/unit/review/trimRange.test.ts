import { describe, expect, it } from "vitest";
import {
  clampTrimEnd,
  clampTrimStart,
  FRAME_STEP_S,
  loadedTrim,
  SHIFT_STEP_S,
  snapTrimToPlayhead,
  stepPlayhead,
  timeAtPointer,
  usableDuration,
} from "../../../src/utils/trimRange";
import { reviewKeyAction } from "../../../src/utils/reviewKeys";

describe("trim handles", () => {
  it.each([
    ["start within range", () => clampTrimStart(2, 8), 2],
    ["start past the end stops 0.1 s before it", () => clampTrimStart(9, 8), 7.9],
    ["start before 0", () => clampTrimStart(-3, 8), 0],
    ["end within range", () => clampTrimEnd(5, 2, 10), 5],
    ["end past the duration", () => clampTrimEnd(12, 2, 10), 10],
    ["end before the start stops 0.1 s after it", () => clampTrimEnd(1, 2, 10), 2.1],
    ["end of a take shorter than the gap stays at its length", () => clampTrimEnd(0.01, 0, 0.05), 0.05],
    ["start of such a take stays at 0", () => clampTrimStart(0.04, 0.05), 0],
  ])("%s", (_case, value, expected) => {
    expect(value()).toBeCloseTo(expected, 10);
  });
});

describe("snap to the playhead", () => {
  it.each([
    ["nearer the start", 3, { trimStart: 2, trimEnd: 8 }, { trimStart: 3, trimEnd: 8, moved: "start" }],
    ["nearer the end", 7, { trimStart: 2, trimEnd: 8 }, { trimStart: 2, trimEnd: 7, moved: "end" }],
    ["midway moves the end", 5, { trimStart: 2, trimEnd: 8 }, { trimStart: 2, trimEnd: 5, moved: "end" }],
  ] as const)("%s", (_case, playhead, pair, expected) => {
    const result = snapTrimToPlayhead(playhead, pair, 10);
    expect(result.moved).toBe(expected.moved);
    expect(result.trimStart).toBeCloseTo(expected.trimStart, 10);
    expect(result.trimEnd).toBeCloseTo(Math.min(expected.trimEnd, 10), 10);
  });

  it("does not let a start snapped onto the end pass it", () => {
    const result = snapTrimToPlayhead(7.99, { trimStart: 7.95, trimEnd: 8 }, 10);
    expect(result.moved).toBe("end");
    expect(result.trimEnd).toBeCloseTo(8.05, 10);
  });
});

describe("loaded and probed values", () => {
  it.each([
    [Number.POSITIVE_INFINITY, null],
    [Number.NaN, null],
    [0, null],
    [4.2, 4.2],
  ])("duration %s is usable as %s", (duration, usable) => {
    expect(usableDuration(duration)).toBe(usable);
  });

  it.each([
    [null, { trimStart: 0, trimEnd: 6 }],
    [{ trimStart: 2.5, trimEnd: null }, { trimStart: 2.5, trimEnd: 6 }],
    [{ trimStart: 1, trimEnd: 4 }, { trimStart: 1, trimEnd: 4 }],
    [{ trimStart: null, trimEnd: Number.POSITIVE_INFINITY }, { trimStart: 0, trimEnd: 6 }],
  ])("stored %j loads as %j", (stored, pair) => {
    expect(loadedTrim(stored, 6)).toEqual(pair);
  });
});

describe("playhead", () => {
  it.each([
    [1, FRAME_STEP_S, 10, 1 + 1 / 60],
    [0.01, -FRAME_STEP_S, 10, 0],
    [9.8, SHIFT_STEP_S, 10, 10],
    [5, -SHIFT_STEP_S, 10, 4.5],
  ])("%s + %s within %s", (current, delta, duration, expected) => {
    expect(stepPlayhead(current, delta, duration)).toBeCloseTo(expected, 10);
  });

  it.each([
    [150, 100, 200, 10, 2.5],
    [50, 100, 200, 10, 0],
    [400, 100, 200, 10, 10],
  ])("pointer at %s on a bar from %s, %s wide", (x, left, width, duration, time) => {
    expect(timeAtPointer(x, left, width, duration)).toBe(time);
  });
});

describe("keys", () => {
  const action = (key: string, shiftKey = false) =>
    reviewKeyAction({ key, shiftKey }, FRAME_STEP_S, SHIFT_STEP_S);

  it.each([
    [" ", false, { kind: "toggle-play" }],
    ["ArrowRight", false, { kind: "step", seconds: FRAME_STEP_S }],
    ["ArrowLeft", true, { kind: "step", seconds: -SHIFT_STEP_S }],
    [">", true, { kind: "speed-step", direction: "increase" }],
    [".", true, { kind: "speed-step", direction: "increase" }],
    ["<", true, { kind: "speed-step", direction: "decrease" }],
    ["3", false, { kind: "speed", speed: 3 }],
    ["B", false, { kind: "toggle-bookmark" }],
    ["e", false, { kind: "toggle-mark" }],
    ["m", false, { kind: "comment" }],
    ["C", true, { kind: "snap-trim" }],
    ["x", false, { kind: "change-exercise" }],
    ["Escape", false, { kind: "close" }],
    ["5", false, null],
    [".", false, null],
    ["constructor", false, null],
    ["l", false, null],
  ])("%j (shift %s)", (key, shift, expected) => {
    expect(action(key, shift)).toEqual(expected);
  });
});
