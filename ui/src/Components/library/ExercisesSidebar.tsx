import { useMemo, type ReactNode } from "react";
import { Bookmark, Circle, CircleCheck, FilterX, X } from "lucide-react";
import { Button } from "../ui/Button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../ui/Select";
import { Separator } from "../ui/Separator";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import type { Exercise, Video } from "../../lib/records";
import { cn } from "../../lib/utils";
import { OTHER_EXERCISE_ID } from "../../utils/exerciseValidation";
import type { ViewFilter } from "../../utils/videoFilters";

const TOOLTIP_DELAY_MS = 300;

export interface ExercisesSidebarProps {
  exercises: readonly Exercise[];
  /** Every exercise in store order, for the marked ones outside the active list. */
  allExercises: readonly Exercise[];
  videos: readonly Video[];
  selectedExerciseId: string | null;
  onExerciseClick(exerciseId: string): void;
  markedCount: number;
  onExportClick(): void;
  onClearMarked(): void;
  viewFilter: ViewFilter;
  onViewFilterChange(filter: ViewFilter): void;
  showPhysioBookmarks: boolean;
  showBookmarkedOnly: boolean;
  onToggleBookmarkedOnly(): void;
  onClearFilters(): void;
  filtersActive: boolean;
  activeListName: string;
  onActiveListClick(): void;
}

/** "3 marked videos", "1 marked video". */
const markedVideos = (count: number) => `${count} marked video${count === 1 ? "" : "s"}`;

// A disabled button takes no pointer events, so its tooltip hangs on a wrapper.
function Tip({
  content,
  className,
  children,
}: {
  content: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Tooltip delayDuration={TOOLTIP_DELAY_MS}>
      <TooltipTrigger asChild>
        <span className={cn("inline-flex", className)}>{children}</span>
      </TooltipTrigger>
      <TooltipContent className="max-w-64">{content}</TooltipContent>
    </Tooltip>
  );
}

function ExerciseRow({
  exercise,
  marked,
  selected,
  onClick,
}: {
  exercise: Exercise;
  marked: boolean;
  selected: boolean;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={selected}
      data-testid="sidebar-exercise"
      className={cn(
        "flex w-full cursor-pointer items-center gap-2 rounded-md px-3 py-2 text-left text-sm",
        "hover:bg-accent",
        selected && "bg-muted",
      )}
    >
      {marked ? (
        <CircleCheck className="size-4 shrink-0 text-marked-export" aria-label="Has marked videos" />
      ) : (
        <Circle className="size-4 shrink-0 text-muted-foreground/40" aria-hidden />
      )}
      <span className="truncate">{exercise.name}</span>
    </button>
  );
}

export function ExercisesSidebar({
  exercises,
  allExercises,
  videos,
  selectedExerciseId,
  onExerciseClick,
  markedCount,
  onExportClick,
  onClearMarked,
  viewFilter,
  onViewFilterChange,
  showPhysioBookmarks,
  showBookmarkedOnly,
  onToggleBookmarkedOnly,
  onClearFilters,
  filtersActive,
  activeListName,
  onActiveListClick,
}: ExercisesSidebarProps) {
  // Over every take, so only when the takes change, not on each filter change.
  const markedExerciseIds = useMemo(() => {
    const ids = new Set<string>();
    for (const video of videos) {
      if (video.markedForExport && video.exerciseId) ids.add(video.exerciseId);
    }
    return ids;
  }, [videos]);
  const inList = new Set(exercises.map((exercise) => exercise.id));
  const markedOutside = allExercises.filter(
    (exercise) =>
      exercise.id !== OTHER_EXERCISE_ID && !inList.has(exercise.id) && markedExerciseIds.has(exercise.id),
  );
  const someUnmarked = exercises.some((exercise) => !markedExerciseIds.has(exercise.id));
  const bookmarkFilterOn = showPhysioBookmarks && showBookmarkedOnly;

  const exportTip =
    markedCount === 0 ? (
      // The library has no key for marking: the card's button and the review page's E key do it.
      <span>
        Mark videos for export with the export button on a video card, or press E while reviewing
        a video
      </span>
    ) : someUnmarked ? (
      <span className="flex flex-col gap-1">
        <span className="font-semibold">Some exercises need recording</span>
        <span>
          Not all exercises have videos marked for export. Click to continue anyway and export
          currently marked videos.
        </span>
      </span>
    ) : (
      `Review and export ${markedVideos(markedCount)}`
    );

  return (
    <aside className="flex h-full w-[320px] shrink-0 flex-col border-r" data-testid="library-sidebar">
      <div className="flex items-center gap-2 p-4">
        <Select value={viewFilter} onValueChange={(value) => onViewFilterChange(value as ViewFilter)}>
          <SelectTrigger aria-label="Time range" data-testid="time-range">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="today">Today</SelectItem>
            <SelectItem value="last-week">Past 7 Days</SelectItem>
            <SelectItem value="all-videos">All Time</SelectItem>
          </SelectContent>
        </Select>
        {showPhysioBookmarks && (
          <Tip content={bookmarkFilterOn ? "Showing bookmarked videos only" : "Show bookmarked videos only"}>
            <Button
              variant="outline"
              size="icon"
              title={bookmarkFilterOn ? "Show all videos" : "Show bookmarked videos only"}
              aria-pressed={bookmarkFilterOn}
              onClick={onToggleBookmarkedOnly}
              className={cn("shrink-0", bookmarkFilterOn && "border-starred text-starred")}
            >
              <Bookmark className={cn(bookmarkFilterOn && "fill-current")} />
            </Button>
          </Tip>
        )}
        <Button
          variant="outline"
          size="icon"
          title="Clear filters"
          disabled={!filtersActive}
          onClick={onClearFilters}
          className="shrink-0"
        >
          <FilterX />
        </Button>
      </div>

      <div className="px-4 pb-2 text-sm text-muted-foreground">
        Exercises from{" "}
        <Tooltip delayDuration={TOOLTIP_DELAY_MS}>
          <TooltipTrigger asChild>
            <button
              type="button"
              onClick={onActiveListClick}
              className="cursor-pointer font-medium text-primary underline-offset-4 hover:underline"
            >
              {activeListName}
            </button>
          </TooltipTrigger>
          <TooltipContent>Change active list</TooltipContent>
        </Tooltip>
      </div>

      <div className="scrollbar-thin min-h-0 flex-1 overflow-y-auto px-2">
        {exercises.map((exercise) => (
          <ExerciseRow
            key={exercise.id}
            exercise={exercise}
            marked={markedExerciseIds.has(exercise.id)}
            selected={selectedExerciseId === exercise.id}
            onClick={() => onExerciseClick(exercise.id)}
          />
        ))}
        {markedOutside.length > 0 && (
          <>
            <Separator className="my-2" />
            {markedOutside.map((exercise) => (
              <ExerciseRow
                key={exercise.id}
                exercise={exercise}
                marked
                selected={selectedExerciseId === exercise.id}
                onClick={() => onExerciseClick(exercise.id)}
              />
            ))}
          </>
        )}
        {exercises.length === 0 && markedOutside.length === 0 && (
          <div className="px-3 py-6 text-center text-sm text-muted-foreground">
            <p>No exercises in active list</p>
            <p className="text-xs">Add exercises in Settings</p>
          </div>
        )}
      </div>

      <div className="flex items-center gap-2 border-t p-4">
        <Tip content={markedCount === 0 ? "No videos marked" : `Clear ${markedVideos(markedCount)}`}>
          <Button
            variant="outline"
            size="icon"
            aria-label="Clear marked videos"
            disabled={markedCount === 0}
            onClick={onClearMarked}
          >
            <X />
          </Button>
        </Tip>
        <Tip content={exportTip} className="flex-1">
          <Button
            disabled={markedCount === 0}
            onClick={onExportClick}
            className="w-full bg-recording text-recording-foreground hover:bg-recording/90"
          >
            Review & Export
            <span
              className="rounded-full bg-white/25 px-2 text-xs font-semibold"
              data-testid="marked-count"
            >
              {markedCount}
            </span>
          </Button>
        </Tip>
      </div>
    </aside>
  );
}
