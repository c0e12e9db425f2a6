import { describe, expect, it } from "vitest";
import type { DbExercise, DbVideo } from "../../../src/lib/records";
import { transformExerciseFromDb, transformVideoFromDb } from "../../../src/lib/transforms";

const videoRow: DbVideo = {
  id: "video-1742000000000-abcdefghi",
  filename: "video-1742000000000-abcdefghi.webm",
  exercise_id: "squat",
  timestamp: 1_742_000_000,
  duration: 12.5,
  thumbnail: "video-1742000000000-abcdefghi.jpg",
  trim_start: 1.5,
  trim_end: 10,
  comment: "knee in",
  bookmarked_for_physio: 1,
  marked_for_export: 0,
  created_at: 1_742_000_005,
};

describe("transformVideoFromDb", () => {
  it("converts every field", () => {
    expect(transformVideoFromDb(videoRow)).toEqual({
      id: videoRow.id,
      filename: videoRow.filename,
      exerciseId: "squat",
      timestamp: 1_742_000_000_000,
      duration: 12.5,
      thumbnail: "video-1742000000000-abcdefghi.jpg",
      thumbnailFilename: "video-1742000000000-abcdefghi.jpg",
      thumbnailDataUrl: null,
      trimStart: 1.5,
      trimEnd: 10,
      comment: "knee in",
      bookmarkedForPhysio: true,
      markedForExport: false,
      createdAt: 1_742_000_005_000,
    });
  });

  it.each([
    ["an empty thumbnail is none", { thumbnail: "" }, { thumbnail: null, thumbnailFilename: null }],
    ["a NULL thumbnail is none", { thumbnail: null }, { thumbnail: null, thumbnailFilename: null }],
    ["created_at 0 is unknown", { created_at: 0 }, { createdAt: null }],
    ["created_at NULL is unknown", { created_at: null }, { createdAt: null }],
    ["timestamp 0 is still multiplied", { timestamp: 0 }, { timestamp: 0 }],
    [
      "trim points stay seconds, 0 included",
      { trim_start: 0, trim_end: null },
      { trimStart: 0, trimEnd: null },
    ],
    [
      "any non-zero flag is set",
      { bookmarked_for_physio: 2, marked_for_export: 1 },
      { bookmarkedForPhysio: true, markedForExport: true },
    ],
    ["an empty comment stays as it is", { comment: "" }, { comment: "" }],
    ["no exercise stays null", { exercise_id: null }, { exerciseId: null }],
  ] as const)("%s", (_case, change, expected) => {
    expect(transformVideoFromDb({ ...videoRow, ...change })).toMatchObject(expected);
  });

  it("gives null for no row", () => {
    expect(transformVideoFromDb(null)).toBeNull();
  });
});

const exerciseRow: DbExercise = {
  id: "squat",
  name: "Squat",
  is_active: 1,
  display_order: 3,
  last_used: 1_742_000_100,
  use_count: 7,
  created_at: 1_741_000_000,
};

describe("transformExerciseFromDb", () => {
  it("converts every field", () => {
    expect(transformExerciseFromDb(exerciseRow)).toEqual({
      id: "squat",
      name: "Squat",
      isActive: true,
      displayOrder: 3,
      lastUsed: 1_742_000_100_000,
      useCount: 7,
      createdAt: 1_741_000_000_000,
    });
  });

  it.each([
    ["inactive", { is_active: 0 }, { isActive: false }],
    ["a NULL order is 0", { display_order: null }, { displayOrder: 0 }],
    ["order 0 stays 0", { display_order: 0 }, { displayOrder: 0 }],
    ["never used", { last_used: null }, { lastUsed: null }],
    ["last used 0 is never", { last_used: 0 }, { lastUsed: null }],
    ["created_at 0 is unknown", { created_at: 0 }, { createdAt: null }],
    ["an unused exercise keeps count 0", { use_count: 0 }, { useCount: 0 }],
  ] as const)("%s", (_case, change, expected) => {
    expect(transformExerciseFromDb({ ...exerciseRow, ...change })).toMatchObject(expected);
  });

  it("gives null for no row", () => {
    expect(transformExerciseFromDb(null)).toBeNull();
  });
});
