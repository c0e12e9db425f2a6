// Rows of the database as they come from the SQL bridge, and the records the interface works
// with. Rows hold points in time as Unix seconds; records hold milliseconds.

export interface DbVideo {
  id: string;
  filename: string;
  exercise_id: string | null;
  timestamp: number;
  duration: number;
  thumbnail: string | null;
  trim_start: number | null;
  trim_end: number | null;
  comment: string | null;
  bookmarked_for_physio: number;
  marked_for_export: number;
  created_at: number | null;
}

export interface Video {
  id: string;
  filename: string;
  exerciseId: string | null;
  /** Milliseconds since the Unix epoch. */
  timestamp: number;
  /** Seconds. */
  duration: number;
  thumbnail: string | null;
  thumbnailFilename: string | null;
  /** Filled by the screens that show thumbnails; null as read from the database. */
  thumbnailDataUrl: string | null;
  trimStart: number | null;
  trimEnd: number | null;
  comment: string | null;
  bookmarkedForPhysio: boolean;
  markedForExport: boolean;
  /** Milliseconds, or null when the row has none. */
  createdAt: number | null;
}

export interface DbExercise {
  id: string;
  name: string;
  is_active: number;
  display_order: number | null;
  last_used: number | null;
  use_count: number;
  created_at: number | null;
}

export interface Exercise {
  id: string;
  name: string;
  isActive: boolean;
  displayOrder: number;
  /** Milliseconds, or null when never used. */
  lastUsed: number | null;
  useCount: number;
  /** Milliseconds, or null when the row has none. */
  createdAt: number | null;
}

export interface DbExerciseList {
  id: string;
  name: string;
  display_order: number;
  created_at: number | null;
}

export interface ExerciseList {
  id: string;
  name: string;
  displayOrder: number;
  /** Milliseconds, or null when the row has none. */
  createdAt: number | null;
}

export interface DbExerciseListItem {
  list_id: string;
  exercise_id: string;
  display_order: number;
  created_at: number | null;
}

export interface ExerciseListItem {
  listId: string;
  exerciseId: string;
  displayOrder: number;
  /** Milliseconds, or null when the row has none. */
  createdAt: number | null;
}
