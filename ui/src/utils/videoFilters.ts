// The library's filters. Dates are compared on the local calendar, so a range of days stays the
// same length across a change of daylight-saving time.
import { startOfDay } from "../lib/dates";
import type { Video } from "../lib/records";
import { OTHER_EXERCISE_ID } from "./exerciseValidation";

export const VIEW_FILTERS = ["today", "last-week", "all-videos"] as const;
export type ViewFilter = (typeof VIEW_FILTERS)[number];
export const DEFAULT_VIEW_FILTER: ViewFilter = "all-videos";

/** The id a take counts under: its exercise, or the reserved "other" when it has none. */
export const effectiveExerciseId = (video: Pick<Video, "exerciseId">): string =>
  video.exerciseId || OTHER_EXERCISE_ID;

export function isViewFilter(value: unknown): value is ViewFilter {
  return (VIEW_FILTERS as readonly unknown[]).includes(value);
}

/** "today": today's local date only; "last-week": today and the six calendar days before it. */
export function filterVideosByDate(
  videos: readonly Video[],
  filter: ViewFilter,
  now: number = Date.now(),
): Video[] {
  if (filter === "all-videos") return [...videos];
  // The range's ends as moments, worked out once: reading each take's calendar date is the dear
  // part of this filter on a library of thousands of takes.
  const from = startOfDay(now, filter === "today" ? 0 : -6);
  const until = startOfDay(now, 1);
  return videos.filter((video) => video.timestamp >= from && video.timestamp < until);
}

/** All takes for null; else those counted under `exerciseId` ("other" for takes without one). */
export function filterVideosByExercise(
  videos: readonly Video[],
  exerciseId: string | null,
): Video[] {
  if (exerciseId === null) return [...videos];
  return videos.filter((video) => effectiveExerciseId(video) === exerciseId);
}

/** Newest first; takes of the same second keep their order. */
export function sortVideosByTimestamp(videos: readonly Video[]): Video[] {
  return [...videos].sort((a, b) => b.timestamp - a.timestamp);
}

export interface LibraryFilters {
  viewFilter: ViewFilter;
  selectedExerciseId: string | null;
  /** Only in force while bookmarks are shown at all; the caller folds that in. */
  bookmarkedOnly: boolean;
}

/** The takes the library shows, newest first. */
export function filterLibraryVideos(
  videos: readonly Video[],
  filters: LibraryFilters,
  now: number = Date.now(),
): Video[] {
  let shown = filterVideosByDate(videos, filters.viewFilter, now);
  shown = filterVideosByExercise(shown, filters.selectedExerciseId);
  if (filters.bookmarkedOnly) shown = shown.filter((video) => video.bookmarkedForPhysio);
  return sortVideosByTimestamp(shown);
}
