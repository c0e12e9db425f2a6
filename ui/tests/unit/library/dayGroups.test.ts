import { describe, expect, it, vi } from "vitest";

// Berlin moved its clocks forward on 29 March 2026; set before any date is made.
vi.hoisted(() => {
  process.env.TZ = "Europe/Berlin";
});

import type { Video } from "../../../src/lib/records";
import { filterLibraryVideos, filterVideosByDate } from "../../../src/utils/videoFilters";
import { formatClock, formatRecordedAgo } from "../../../src/utils/videoCardText";
import { formatGroupCount, groupVideosByDay } from "../../../src/utils/videoGrouping";
import { videoRecord } from "../videoRecord";

const at = (month: number, day: number, hour = 12, minute = 0) =>
  new Date(2026, month - 1, day, hour, minute).getTime();

const take = (id: string, timestamp: number, extra: Partial<Video> = {}): Video =>
  videoRecord(id, { timestamp, ...extra });

const labels = (videos: Video[], now: number) =>
  groupVideosByDay(videos, now).map((group) => [group.label, group.videos.map((v) => v.id)]);

describe("day groups across the spring change of the clocks", () => {
  // The morning after the short day: the change day's takes are one calendar day back.
  const now = at(3, 30, 9);

  it("labels by calendar days, not by 24-hour periods", () => {
    const videos = [
      take("this-morning", at(3, 30, 8)),
      take("change-day-late", at(3, 29, 23, 30)),
      take("change-day-early", at(3, 29, 0, 30)),
      take("before-change", at(3, 28, 10)),
      take("six-back", at(3, 24, 0, 5)),
      take("seven-back", at(3, 23, 23, 59)),
    ];
    expect(labels(videos, now)).toEqual([
      ["Today", ["this-morning"]],
      ["Yesterday", ["change-day-late", "change-day-early"]],
      ["2 days ago", ["before-change"]],
      ["6 days ago", ["six-back"]],
      ["March 23, 2026", ["seven-back"]],
    ]);
  });

  it("keeps the card text on 24-hour periods beside it", () => {
    // 9.5 hours ago, on the previous calendar day: grouped under Yesterday, shows its time.
    expect(formatRecordedAgo(at(3, 29, 23, 30), now)).toBe("11:30 PM");
    // 23.5 hours ago, on the previous calendar day: still within the first period.
    expect(formatRecordedAgo(at(3, 29, 9, 30), now)).toBe("9:30 AM");
    expect(formatRecordedAgo(at(3, 29, 8, 30), now)).toBe("Yesterday");
    expect(formatRecordedAgo(at(3, 27, 8), now)).toBe("3 days ago");
    expect(formatRecordedAgo(at(3, 23, 8), now)).toBe("Mar 23");
    expect(formatRecordedAgo(at(3, 30, 0, 7), now)).toBe("12:07 AM");
  });

  it("counts seven calendar dates for the past week whatever the clocks did", () => {
    const videos = [
      take("today", at(3, 30, 8)),
      take("sixth", at(3, 24, 0, 1)),
      take("seventh", at(3, 23, 23, 59)),
      take("tomorrow", at(3, 31, 9)),
    ];
    expect(filterVideosByDate(videos, "last-week", now).map((v) => v.id)).toEqual([
      "today",
      "sixth",
    ]);
    expect(filterVideosByDate(videos, "today", now).map((v) => v.id)).toEqual(["today"]);
    expect(filterVideosByDate(videos, "all-videos", now)).toHaveLength(4);
  });
});

describe("filters", () => {
  // A Wednesday: the past week runs from the previous Thursday.
  const now = at(4, 15, 18);
  const videos = [
    take("thursday", at(4, 9, 7), { exerciseId: "squat", bookmarkedForPhysio: true }),
    take("wednesday-before", at(4, 8, 22)),
    take("deleted-exercise", at(4, 14), { exerciseId: "gone" }),
    take("none", at(4, 15, 9), { exerciseId: "" }),
    take("squat-today", at(4, 15, 10), { exerciseId: "squat" }),
  ];
  const ids = (filters: Parameters<typeof filterLibraryVideos>[1]) =>
    filterLibraryVideos(videos, filters, now).map((v) => v.id);

  it.each([
    [{ viewFilter: "last-week", selectedExerciseId: null, bookmarkedOnly: false }, ["squat-today", "none", "deleted-exercise", "thursday"]],
    [{ viewFilter: "all-videos", selectedExerciseId: "squat", bookmarkedOnly: false }, ["squat-today", "thursday"]],
    [{ viewFilter: "all-videos", selectedExerciseId: "other", bookmarkedOnly: false }, ["none", "wednesday-before"]],
    [{ viewFilter: "all-videos", selectedExerciseId: "squat", bookmarkedOnly: true }, ["thursday"]],
    [{ viewFilter: "today", selectedExerciseId: null, bookmarkedOnly: false }, ["squat-today", "none"]],
  ] as const)("%j", (filters, expected) => {
    expect(ids(filters)).toEqual(expected);
  });

  it("keeps the order of takes of the same second", () => {
    const same = [take("a", at(4, 15, 9)), take("b", at(4, 15, 9)), take("c", at(4, 15, 10))];
    expect(filterLibraryVideos(same, { viewFilter: "all-videos", selectedExerciseId: null, bookmarkedOnly: false }, now).map((v) => v.id)).toEqual(["c", "a", "b"]);
  });
});

describe("texts", () => {
  it.each([
    [1, "(1 video)"],
    [12, "(12 videos)"],
  ])("group count %i", (count, text) => {
    expect(formatGroupCount(count)).toBe(text);
  });

  it.each([
    [0, "0:00"],
    [5.9, "0:05"],
    [65, "1:05"],
    [600, "10:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [Number.NaN, "0:00"],
  ])("clock of %s s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});
