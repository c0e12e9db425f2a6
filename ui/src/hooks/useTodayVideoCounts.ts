import { useMemo } from "react";
import { isToday } from "../lib/dates";
import type { Video } from "../lib/records";
import { OTHER_EXERCISE_ID } from "../utils/exerciseValidation";

const NO_VIDEOS: Video[] = [];

/** Takes recorded on the current local day, by exercise id; a take without one counts as "other". */
export function countTodayVideos(videos: readonly Video[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const video of videos) {
    if (!isToday(video.timestamp)) continue;
    const exerciseId = video.exerciseId || OTHER_EXERCISE_ID;
    counts[exerciseId] = (counts[exerciseId] ?? 0) + 1;
  }
  return counts;
}

/** Recounted when the list of takes changes, not when the day does. Absent means 0. */
export function useTodayVideoCounts(videos: readonly Video[] = NO_VIDEOS): Record<string, number> {
  return useMemo(() => countTodayVideos(videos), [videos]);
}
