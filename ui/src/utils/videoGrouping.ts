// Day groups of the library: one per local calendar day, labelled by how many calendar days ago
// it was (never by 24-hour periods, which a day the clocks move on would break).
import { calendarDaysAgo, formatDayLabel } from "../lib/dates";
import type { Video } from "../lib/records";

export interface DayGroup {
  label: string;
  videos: Video[];
}

/**
 * Groups takes that are already newest first. Takes with the same label form one group, in the
 * order of their first take; the label is worked out once per calendar day, since formatting a
 * date is by far the dearest step for a library of thousands of takes.
 */
export function groupVideosByDay(videos: readonly Video[], now: number = Date.now()): DayGroup[] {
  const labelByDay = new Map<number, string>();
  const groups = new Map<string, DayGroup>();
  for (const video of videos) {
    const days = calendarDaysAgo(video.timestamp, now);
    let label = labelByDay.get(days);
    if (label === undefined) {
      label = formatDayLabel(video.timestamp, now);
      labelByDay.set(days, label);
    }
    let group = groups.get(label);
    if (!group) {
      group = { label, videos: [] };
      groups.set(label, group);
    }
    group.videos.push(video);
  }
  return [...groups.values()];
}

/** "1 video", "12 videos". */
export function formatVideoCount(count: number): string {
  return `${count} ${count === 1 ? "video" : "videos"}`;
}

/** "(1 video)", "(12 videos)". */
export function formatGroupCount(count: number): string {
  return `(${formatVideoCount(count)})`;
}
