import { describe, expect, it } from "vitest";
import { nextBeepAt } from "../../../src/utils/beeperSchedule";

// The beeps of a take, each one scheduled from the moment the previous one rang.
function beepsUntil(mode: "15s" | "10s-5s", end: number): number[] {
  const beeps: number[] = [];
  for (let at = nextBeepAt(mode, 0); at <= end; at = nextBeepAt(mode, at)) beeps.push(at);
  return beeps;
}

describe("the reminder bell's schedule", () => {
  it.each([
    ["15s", [15, 30, 45]],
    ["10s-5s", [10, 15, 25, 30, 40, 45]],
  ] as const)("%s rings at %j in the first 50 s", (mode, beeps) => {
    expect(beepsUntil(mode, 50)).toEqual(beeps);
  });

  it.each([
    ["15s", 0, 15],
    ["15s", 15, 30],
    ["15s", 12, 15],
    ["15s", 29.999, 30],
    ["10s-5s", 0, 10],
    ["10s-5s", 10, 15],
    ["10s-5s", 12, 15],
    ["10s-5s", 15, 25],
    ["10s-5s", 24.5, 25],
  ] as const)("%s after %d s rings next at %d s", (mode, elapsed, next) => {
    expect(nextBeepAt(mode, elapsed)).toBe(next);
  });
});
