import { describe, expect, it } from "vitest";
import {
  formatPlaybackSpeed,
  getNextPlaybackSpeed,
  isValidPlaybackSpeed,
  PLAYBACK_SPEEDS,
} from "../../../src/lib/playbackSpeed";

describe("getNextPlaybackSpeed", () => {
  it.each([
    [1, "increase", 1.25],
    [1, "decrease", 0.75],
    [2, "increase", 2.5],
    [4, "increase", 4],
    [3.5, "increase", 4],
    [0.25, "decrease", 0.25],
    [0.5, "decrease", 0.25],
    [0.3, "decrease", 1],
    [0.3, "increase", 1],
    [5, "decrease", 1],
    [Number.NaN, "increase", 1],
  ] as const)("%s %s gives %s", (speed, direction, next) => {
    expect(getNextPlaybackSpeed(speed, direction)).toBe(next);
  });

  it("steps through all twelve speeds in order", () => {
    const seen = [0.25];
    for (let i = 0; i < 12; i += 1) seen.push(getNextPlaybackSpeed(seen.at(-1)!, "increase"));
    expect([...new Set(seen)]).toEqual([...PLAYBACK_SPEEDS]);
  });
});

describe("formatPlaybackSpeed", () => {
  it.each([
    [0.25, "0.25x"],
    [1, "1x"],
    [2.5, "2.5x"],
    [4, "4x"],
  ])("%s gives %s", (speed, text) => {
    expect(formatPlaybackSpeed(speed)).toBe(text);
  });
});

describe("isValidPlaybackSpeed", () => {
  it.each([
    [0.25, true],
    [4, true],
    [1.1, false],
    [0, false],
    ["1", false],
    [null, false],
  ])("%s is %s", (speed, valid) => {
    expect(isValidPlaybackSpeed(speed)).toBe(valid);
  });
});
