import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { formatClock, useTimer } from "../../../src/hooks/useTimer";
import { useRehabSessionContext } from "../../../src/providers/RehabSessionProvider";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the session clock", () => {
  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [3_725, "01:02:05"],
    [360_000, "100:00:00"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });

  it("counts once a second while running and keeps its value when stopped", async () => {
    const { result, rerender } = renderHook(({ running }) => useTimer(running), {
      initialProps: { running: false },
    });
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(result.current.seconds).toBe(0);
    rerender({ running: true });
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(result.current.seconds).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(2_001));
    expect(result.current.seconds).toBe(3);
    rerender({ running: false });
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(result.current.seconds).toBe(3);
  });
});

it("refuses to give the live session outside its provider", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  expect(() => renderHook(useRehabSessionContext)).toThrow(
    "useRehabSessionContext must be used within a RehabSessionProvider",
  );
});
