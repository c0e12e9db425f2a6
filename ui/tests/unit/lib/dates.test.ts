import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A zone with daylight-saving changes, set before any date is made so the labels are the same on
// every machine. Berlin moved forward on 29 March 2026 and back on 25 October 2026.
vi.hoisted(() => {
  process.env.TZ = "Europe/Berlin";
});

import {
  formatDayLabel,
  getStartOfWeek,
  isToday,
  isYesterday,
  normalizeToMidnight,
} from "../../../src/lib/dates";

const local = (month: number, day: number, hour = 12, minute = 0) =>
  new Date(2026, month - 1, day, hour, minute);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

it("runs in the zone the cases are written for", () => {
  expect(local(1, 15).getTimezoneOffset()).toBe(-60);
  expect(local(7, 15).getTimezoneOffset()).toBe(-120);
});

describe("formatDayLabel", () => {
  it.each([
    ["a take this morning", local(3, 16, 12), local(3, 16, 0, 5), "Today"],
    ["a take late last night", local(3, 16, 0, 10), local(3, 15, 23, 55), "Yesterday"],
    ["three days back", local(3, 16), local(3, 13, 8), "3 days ago"],
    ["six days back", local(3, 16), local(3, 10, 23, 59), "6 days ago"],
    ["seven days back shows the date", local(3, 16), local(3, 9, 0, 1), "March 9, 2026"],
    ["long ago", local(3, 16), new Date(2025, 11, 1), "December 1, 2025"],
    // 23 h 15 min have passed, but it was the day before on the calendar.
    [
      "the day after the clocks moved forward",
      local(3, 30, 0, 30),
      local(3, 29, 0, 15),
      "Yesterday",
    ],
    [
      "two calendar days across the short day",
      local(3, 30, 0, 10),
      local(3, 28, 23, 50),
      "2 days ago",
    ],
    // 48 h 20 min have passed across the long day, yet it was only the day before.
    [
      "the day after the clocks moved back",
      local(10, 26, 23, 30),
      local(10, 25, 0, 10),
      "Yesterday",
    ],
    ["a take dated after today shows its date", local(3, 16), local(3, 18), "March 18, 2026"],
  ])("%s", (_case, now, take, label) => {
    vi.setSystemTime(now);
    expect(formatDayLabel(take)).toBe(label);
    expect(formatDayLabel(take.getTime())).toBe(label);
  });
});

describe("day tests", () => {
  it.each([
    ["just after midnight", local(3, 30, 0, 1), local(3, 29, 23, 59), false, true],
    ["the same day", local(3, 30, 23, 59), local(3, 30, 0, 0), true, false],
    ["two days back", local(3, 30, 9), local(3, 28, 9), false, false],
  ])("isToday and isYesterday %s", (_case, now, value, today, yesterday) => {
    vi.setSystemTime(now);
    expect(isToday(value)).toBe(today);
    expect(isYesterday(value)).toBe(yesterday);
  });

  it("normalizeToMidnight gives a new date at the local day's start", () => {
    const value = local(3, 29, 15, 45);
    const midnight = normalizeToMidnight(value);
    expect(midnight).not.toBe(value);
    expect(midnight).toEqual(new Date(2026, 2, 29, 0, 0, 0, 0));
    expect(value.getHours()).toBe(15);
  });

  it.each([
    ["on a Wednesday", local(4, 1, 10), new Date(2026, 2, 29)],
    ["on the Sunday itself", local(3, 29, 23), new Date(2026, 2, 29)],
    ["on a Saturday", local(3, 28, 1), new Date(2026, 2, 22)],
  ])("getStartOfWeek %s is Sunday 00:00", (_case, now, sunday) => {
    vi.setSystemTime(now);
    expect(getStartOfWeek()).toEqual(sunday);
  });
});
