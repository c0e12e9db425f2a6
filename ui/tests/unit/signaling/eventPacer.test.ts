import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventPacer } from "../../../src/lib/signaling/eventPacer";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

const pacer = () => createEventPacer({ now: () => Date.now() });

describe("pacing client events to the channel's rate", () => {
  it("sends ten at once, then the rest in order as the second rolls on", () => {
    const events = pacer();
    const sent: number[] = [];
    for (let i = 1; i <= 14; i++) events.send(() => sent.push(i));
    expect(sent).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    vi.advanceTimersByTime(999);
    expect(sent).toHaveLength(10);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
  });

  it("never has more than ten in any second, whatever the spacing", () => {
    const events = pacer();
    const times: number[] = [];
    for (let i = 0; i < 35; i++) {
      events.send(() => times.push(Date.now()));
      vi.advanceTimersByTime(i % 3 === 0 ? 250 : 10);
    }
    vi.advanceTimersByTime(10_000);
    expect(times).toHaveLength(35);
    for (const start of times) expect(times.filter((t) => t >= start && t < start + 1_000).length).toBeLessThanOrEqual(10);
  });

  it("keeps a later send behind the waiting ones, and forgets them all when cleared", () => {
    const events = pacer();
    const sent: string[] = [];
    for (let i = 0; i < 11; i++) events.send(() => sent.push(`early ${i}`));
    events.send(() => sent.push("late"));
    events.clear();
    vi.advanceTimersByTime(5_000);
    expect(sent).toHaveLength(10);
    events.send(() => sent.push("after"));
    expect(sent.at(-1)).toBe("after");
  });
});
