// The navigation states between the library and the review page, and the recording workflow's
// hand-over to the review page. History state is whatever was stored, so it is read defensively.
import { DEFAULT_VIEW_FILTER, isViewFilter, type ViewFilter } from "./videoFilters";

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

export type SettingsSection = "exercises" | "preferences" | "privacy";
export type SettingsExerciseView = "exercises" | "lists";

/** Links from elsewhere, in the query string or the navigation state. */
export interface SettingsRouteState {
  section?: string;
  exerciseView?: string;
}

// Older links named the groups of the preferences section directly.
const SECTION_ALIASES = new Map<string, SettingsSection>([
  ["exercises", "exercises"],
  ["preferences", "preferences"],
  ["privacy", "privacy"],
  ["playback", "preferences"],
  ["recording", "preferences"],
  ["about", "preferences"],
]);

export function resolveSettingsSection(value: string | undefined): SettingsSection {
  return (value !== undefined && SECTION_ALIASES.get(value)) || "exercises";
}

export function resolveSettingsExerciseView(value: string | undefined): SettingsExerciseView {
  return value === "lists" ? "lists" : "exercises";
}

/** The link's raw values; a query parameter wins over the same key of the navigation state. */
export function readSettingsLink(search: string, state: unknown): SettingsRouteState {
  const query = new URLSearchParams(search);
  const raw = record(state);
  const pick = (key: keyof SettingsRouteState): string | undefined =>
    query.get(key) ?? (typeof raw[key] === "string" ? raw[key] : undefined);
  return { section: pick("section"), exerciseView: pick("exerciseView") };
}
