import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useTimer } from "../../../src/hooks/useTimer";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it("reads as a clock and starts again from 00:00:00 after a reset", () => {
  const { result, rerender } = renderHook(({ active }) => useTimer(active), {
    initialProps: { active: true },
  });
  act(() => vi.advanceTimersByTime(3_725_000));
  expect(result.current.formattedTime).toBe("01:02:05");
  rerender({ active: false });
  act(() => result.current.reset());
  expect(result.current).toMatchObject({ seconds: 0, formattedTime: "00:00:00" });
  rerender({ active: true });
  act(() => vi.advanceTimersByTime(999));
  expect(result.current.seconds).toBe(0);
  act(() => vi.advanceTimersByTime(1));
  expect(result.current.formattedTime).toBe("00:00:01");
});
