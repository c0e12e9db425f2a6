// Database rows to interface records.
import type {
  DbExercise,
  DbExerciseList,
  DbExerciseListItem,
  DbVideo,
  Exercise,
  ExerciseList,
  ExerciseListItem,
  Video,
} from "./records";

// 0 is what older rows hold where the time was never set.
function secondsToMs(seconds: number | null | undefined): number | null {
  return seconds ? seconds * 1000 : null;
}

// SQLite has no boolean: a flag column holds 0 or 1.
const flag = (value: number): boolean => value !== 0;

export function transformVideoFromDb(row: DbVideo | null): Video | null {
  if (!row) return null;
  const thumbnail = row.thumbnail ? row.thumbnail : null;
  return {
    id: row.id,
    filename: row.filename,
    exerciseId: row.exercise_id,
    timestamp: row.timestamp * 1000,
    duration: row.duration,
    thumbnail,
    thumbnailFilename: thumbnail,
    thumbnailDataUrl: null,
    trimStart: row.trim_start,
    trimEnd: row.trim_end,
    comment: row.comment,
    bookmarkedForPhysio: flag(row.bookmarked_for_physio),
    markedForExport: flag(row.marked_for_export),
    createdAt: secondsToMs(row.created_at),
  };
}

export function transformExerciseFromDb(row: DbExercise | null): Exercise | null {
  if (!row) return null;
  return {
    id: row.id,
    name: row.name,
    isActive: flag(row.is_active),
    displayOrder: row.display_order ?? 0,
    lastUsed: secondsToMs(row.last_used),
    useCount: row.use_count,
    createdAt: secondsToMs(row.created_at),
  };
}

export function transformExerciseListFromDb(row: DbExerciseList): ExerciseList {
  return {
    id: row.id,
    name: row.name,
    displayOrder: row.display_order,
    createdAt: secondsToMs(row.created_at),
  };
}

export function transformExerciseListItemFromDb(row: DbExerciseListItem): ExerciseListItem {
  return {
    listId: row.list_id,
    exerciseId: row.exercise_id,
    displayOrder: row.display_order,
    createdAt: secondsToMs(row.created_at),
  };
}
