// Day groups of the library: one per local calendar day, labelled by how many calendar days ago
// it was (never by 24-hour periods, which a day the clocks move on would break).
import { formatDayLabel, startOfDay } from "../lib/dates";
import type { Video } from "../lib/records";
import { formatVideoCount } from "./videoCount";

export interface DayGroup {
  label: string;
  videos: Video[];
}

/**
 * Groups takes that are already newest first. Takes with the same label form one group, in the
 * order of their first take. The calendar day and its label are worked out once per day, not per
 * take: reading a date in the local time zone and formatting it are by far the dearest steps for
 * a library of thousands of takes.
 */
export function groupVideosByDay(videos: readonly Video[], now: number = Date.now()): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  // The local day of the take before, as the moments it starts and ends.
  let dayStart = Infinity;
  let dayEnd = -Infinity;
  let group: DayGroup | undefined;
  for (const video of videos) {
    if (!(video.timestamp >= dayStart && video.timestamp < dayEnd)) {
      dayStart = startOfDay(video.timestamp);
      dayEnd = startOfDay(video.timestamp, 1);
      const label = formatDayLabel(video.timestamp, now);
      group = groups.get(label);
      if (!group) {
        group = { label, videos: [] };
        groups.set(label, group);
      }
    }
    group!.videos.push(video);
  }
  return [...groups.values()];
}

/** "(1 video)", "(12 videos)". */
export function formatGroupCount(count: number): string {
  return `(${formatVideoCount(count)})`;
}
