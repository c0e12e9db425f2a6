import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useBeeper } from "../../../src/hooks/useBeeper";

// An audio context that counts what was made of it.
class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  state: AudioContextState = "running";
  currentTime = 0;
  destination = {};
  oscillators: { frequency: number; started: number; stopped: number }[] = [];
  resume = vi.fn(async () => {
    this.state = "running";
  });
  close = vi.fn(async () => {
    this.state = "closed";
  });
  constructor() {
    FakeAudioContext.made.push(this);
  }
  createOscillator() {
    const record = { frequency: 0, started: -1, stopped: -1 };
    this.oscillators.push(record);
    return {
      type: "",
      frequency: {
        set value(hz: number) {
          record.frequency = hz;
        },
      },
      connect() {},
      disconnect() {},
      start: (at: number) => (record.started = at),
      stop: (at: number) => (record.stopped = at),
    };
  }
  createGain() {
    return {
      gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} },
      connect() {},
      disconnect() {},
    };
  }
}

const START = new Date(2026, 2, 16, 10, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  FakeAudioContext.made = [];
  vi.stubGlobal("AudioContext", FakeAudioContext);
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const beeps = () => FakeAudioContext.made.reduce((sum, context) => sum + context.oscillators.length, 0);

/** The beeps heard at each whole second up to `seconds` since the start. */
async function beepTimes(seconds: number): Promise<number[]> {
  const heard: number[] = [];
  for (let second = 1; second <= seconds; second += 1) {
    const before = beeps();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    for (let i = before; i < beeps(); i += 1) heard.push(second);
  }
  return heard;
}

function renderBeeper(mode: string, start: Date | null = START) {
  localStorage.setItem("mendora_beeper_mode", mode);
  return renderHook(({ recording, startTime }) => useBeeper(recording, startTime), {
    initialProps: { recording: true, startTime: start },
  });
}

describe("the reminder bell", () => {
  it.each([
    ["15s", [15, 30, 45]],
    ["10s-5s", [10, 15, 25, 30, 40, 45]],
    ["off", []],
  ])("in mode %s rings at %j s of a take", async (mode, expected) => {
    renderBeeper(mode);
    expect(await beepTimes(50)).toEqual(expected);
  });

  it("rings a beep once when its timer fires a moment before the beep is due", async () => {
    // Start time a millisecond ahead of the clock: every timer lands just short of its beep.
    renderBeeper("15s", new Date(START.getTime() + 1));
    expect(await beepTimes(31)).toEqual([15, 30]);
  });

  it("schedules afresh from the elapsed time when the mode changes, and stops with the take", async () => {
    const { result, rerender } = renderBeeper("10s-5s");
    act(() => vi.advanceTimersByTime(9_000));
    act(() => result.current.cycleMode()); // 10s-5s -> off
    act(() => result.current.cycleMode()); // off -> 15s
    expect(result.current.mode).toBe("15s");
    expect(localStorage.getItem("mendora_beeper_mode")).toBe("15s");
    expect(await beepTimes(6)).toEqual([6]); // at 15 s
    rerender({ recording: false, startTime: START });
    expect(await beepTimes(30)).toEqual([]);
  });

  it("plays every beep through one audio context, resumed when suspended, closed at unmount", async () => {
    const { unmount } = renderBeeper("10s-5s");
    await beepTimes(10);
    const [context] = FakeAudioContext.made;
    context!.state = "suspended";
    await beepTimes(290);
    expect(FakeAudioContext.made).toHaveLength(1);
    expect(beeps()).toBe(40);
    expect(context!.resume).toHaveBeenCalled();
    expect(context!.oscillators[0]).toEqual({ frequency: 800, started: 0, stopped: 0.1 });
    unmount();
    expect(context!.close).toHaveBeenCalledTimes(1);
  });

  it("flashes for 200 ms after a beep", () => {
    const { result } = renderBeeper("15s");
    act(() => vi.advanceTimersByTime(15_000));
    expect(result.current.flashing).toBe(true);
    act(() => vi.advanceTimersByTime(199));
    expect(result.current.flashing).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.flashing).toBe(false);
  });

  it("logs a beep that cannot be played and a mode that cannot be stored, and goes on", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new DOMException("no audio device", "NotSupportedError");
        }
      },
    );
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { result } = renderHook(() => useBeeper(true, START));
    act(() => result.current.cycleMode());
    expect(result.current.mode).toBe("15s");
    expect(logged).toHaveBeenCalledWith(
      "[BEEPER] Failed to save mode to localStorage:",
      expect.any(DOMException),
    );
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(logged).toHaveBeenCalledWith("[BEEPER] Failed:", expect.any(DOMException));
    expect(result.current.flashing).toBe(true);
  });

  it.each([
    ["anything", "off"],
    ["10s-5s", "10s-5s"],
  ])("starts from the stored mode %j as %s", (stored, mode) => {
    localStorage.setItem("mendora_beeper_mode", stored);
    const { result } = renderHook(() => useBeeper(false, null));
    expect(result.current.mode).toBe(mode);
  });
});
