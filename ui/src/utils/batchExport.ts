// What the export dialog hands the native batch export, worked out from the marked takes: the
// groups by exercise, the notes text, the request records and the archive's proposed name.
import { formatLongDate } from "../lib/dates";
import type { VideoExportData } from "../lib/exportRun";
import type { Video } from "../lib/records";

/** The group heading of a take whose exercise is not in the store. */
export const UNKNOWN_EXERCISE_GROUP = "Unknown Exercise";
/** The `exercise_name` sent for such a take; it names its file in the archive. */
export const UNKNOWN_EXERCISE_NAME = "Unknown";

export interface ExerciseGroup {
  videos: Video[];
  /** The group's non-empty comments, trimmed, one per line in list order. */
  comments: string;
}

/** The exercise's name for a take's `exerciseId`, or undefined when the store has none. */
export type ExerciseNameOf = (exerciseId: string | null) => string | undefined;

/**
 * The takes grouped by exercise name, the groups in the order in which each name first occurs.
 * A Map, since an object would put names made only of digits first.
 */
export function groupVideosByExercise(
  videos: readonly Video[],
  nameOf: ExerciseNameOf,
): Map<string, ExerciseGroup> {
  const lists = new Map<string, { videos: Video[]; comments: string[] }>();
  for (const video of videos) {
    const name = nameOf(video.exerciseId) ?? UNKNOWN_EXERCISE_GROUP;
    let group = lists.get(name);
    if (!group) lists.set(name, (group = { videos: [], comments: [] }));
    group.videos.push(video);
    const comment = video.comment?.trim();
    if (comment) group.comments.push(comment);
  }
  const groups = new Map<string, ExerciseGroup>();
  for (const [name, group] of lists) {
    groups.set(name, { videos: group.videos, comments: group.comments.join("\n") });
  }
  return groups;
}

/** The notes file of the archive: a dated title, then one section per exercise. */
export function generateMarkdownContent(
  groups: ReadonlyMap<string, ExerciseGroup>,
  today: Date,
): string {
  let text = `# Exercise Notes - ${formatLongDate(today)}\n\n`;
  for (const [name, group] of groups) {
    text += `## ${name}\n\n`;
    text += group.comments ? `${group.comments}\n\n` : "- No comments\n\n";
  }
  return text;
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];

/**
 * "mar-07-2026.zip", from the local date. The core names its own copy after the UTC date, so
 * late in the evening the two may differ; the user sees only this one.
 */
export function defaultExportFileName(today: Date): string {
  const day = String(today.getDate()).padStart(2, "0");
  const year = String(today.getFullYear()).padStart(4, "0");
  return `${MONTHS[today.getMonth()]}-${day}-${year}.zip`;
}

/** The request record of one take; `now` stands in for a take without a usable time. */
export function toVideoExportData(
  video: Video,
  exerciseName: string | undefined,
  now: number,
): VideoExportData {
  const timestamp = Number.isFinite(video.timestamp) ? video.timestamp : now;
  return {
    id: video.id,
    filename: video.filename,
    exercise_name: exerciseName ?? UNKNOWN_EXERCISE_NAME,
    trim_start: video.trimStart ?? 0,
    trim_end: video.trimEnd ?? video.duration,
    // The core reads a whole number of milliseconds and refuses anything else.
    timestamp: Math.trunc(timestamp),
    comment: video.comment ? video.comment : null,
  };
}

export function isTrimmed(video: Pick<Video, "trimStart" | "trimEnd">): boolean {
  return video.trimStart !== null || video.trimEnd !== null;
}

/** Seconds the exported clip lasts: the trim range when there is one, else the whole take. */
export function shownDuration(video: Pick<Video, "trimStart" | "trimEnd" | "duration">): number {
  if (!isTrimmed(video)) return video.duration;
  return (video.trimEnd ?? video.duration) - (video.trimStart ?? 0);
}
