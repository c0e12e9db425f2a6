import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createEventPacer, MAX_WAITING_SENDS } from "../../../src/lib/signaling/eventPacer";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

const pacer = () => createEventPacer({ now: () => Date.now() });

describe("pacing client events to the channel's rate", () => {
  it("sends ten at once, then the rest in order as the second rolls on", () => {
    const events = pacer();
    const sent: number[] = [];
    for (let i = 1; i <= 14; i++) events.send(() => sent.push(i));
    expect(sent).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    vi.advanceTimersByTime(1_099);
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
    // Ten in any 1.1 s, so that arrival jitter cannot bring eleven into one second.
    for (const start of times) expect(times.filter((t) => t >= start && t < start + 1_100).length).toBeLessThanOrEqual(10);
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

  it("drops what comes past a full queue, and takes sends again once it drains", () => {
    const events = pacer();
    const sent: number[] = [];
    const accepted = Array.from({ length: 10 + MAX_WAITING_SENDS + 5 }, (_, i) => events.send(() => sent.push(i)));
    expect(accepted.filter((ok) => !ok)).toHaveLength(5);
    vi.advanceTimersByTime(60_000);
    expect(sent).toEqual(Array.from({ length: 10 + MAX_WAITING_SENDS }, (_, i) => i));
    expect(events.send(() => sent.push(-1))).toBe(true);
  });
});
