// The navigation states between the library and the review page, and the recording workflow's
// hand-over to the review page. History state is whatever was stored, so it is read defensively.
import { DEFAULT_VIEW_FILTER, isViewFilter, type ViewFilter } from "../utils/videoFilters";

export interface LibraryRouteState {
  viewFilter?: ViewFilter;
  selectedExerciseId?: string | null;
  showBookmarkedOnly?: boolean;
}

export interface ReturnFilters {
  viewFilter: ViewFilter;
  selectedExerciseId: string | null;
  showBookmarkedOnly: boolean;
}

export interface PreviewRouteState {
  /** An object URL of a recording still held in memory (the recording workflow). */
  videoUrl?: string;
  exerciseName?: string;
  exerciseId?: string | null;
  isBookmarkedForPhysio?: boolean;
  isMarkedForExport?: boolean;
  /** The library's filters, handed back when the review page closes. */
  returnFilters?: ReturnFilters;
}

const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};

const text = (value: unknown): string | undefined =>
  typeof value === "string" && value !== "" ? value : undefined;

const flag = (value: unknown): boolean | undefined =>
  typeof value === "boolean" ? value : undefined;

/** Missing or empty values take the library's defaults. */
export function readLibraryFilters(state: unknown): ReturnFilters {
  const raw = record(state);
  return {
    viewFilter: isViewFilter(raw.viewFilter) ? raw.viewFilter : DEFAULT_VIEW_FILTER,
    selectedExerciseId: text(raw.selectedExerciseId) ?? null,
    showBookmarkedOnly: flag(raw.showBookmarkedOnly) ?? false,
  };
}

export function readPreviewRouteState(state: unknown): PreviewRouteState {
  const raw = record(state);
  return {
    videoUrl: text(raw.videoUrl),
    exerciseName: text(raw.exerciseName),
    exerciseId: text(raw.exerciseId),
    isBookmarkedForPhysio: flag(raw.isBookmarkedForPhysio),
    isMarkedForExport: flag(raw.isMarkedForExport),
    returnFilters: raw.returnFilters === undefined ? undefined : readLibraryFilters(raw.returnFilters),
  };
}
