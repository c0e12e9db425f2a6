// The active list's exercises over the live picture, with today's takes of each.
import { useMemo } from "react";
import { useNavigate } from "react-router";
import { useExerciseLists } from "../../hooks/useExerciseLists";
import { useActiveExercises } from "../../hooks/useNativeExercises";
import { useTodayVideoCounts } from "../../hooks/useTodayVideoCounts";
import type { Exercise, Video } from "../../lib/records";
import type { SettingsRouteState } from "../../utils/routeState";
import { cn } from "../../lib/utils";
import { useSettingsContext } from "../../providers/SettingsProvider";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { VideoCount } from "../VideoCount";

export interface ExerciseListOverlayProps {
  /** Every exercise of the store, "other" included. */
  exercises: Exercise[];
  visible: boolean;
  /** Every take, for today's counts. */
  videos: Video[];
  activeListId: string | null;
}

const LISTS_SETTINGS_PATH = "/settings?section=exercises&exerciseView=lists";
const LISTS_SETTINGS_STATE: SettingsRouteState = { section: "exercises", exerciseView: "lists" };

export function ExerciseListOverlay({
  exercises,
  visible,
  videos,
  activeListId,
}: ExerciseListOverlayProps) {
  const { settings } = useSettingsContext();
  const { getExercisesForList, getListName, resolveListIdForExercises } = useExerciseLists();
  const navigate = useNavigate();
  const counts = useTodayVideoCounts(videos);
  const activeExercises = useActiveExercises(exercises);
  const listId = resolveListIdForExercises(activeExercises, activeListId);
  const shown = useMemo(
    () => getExercisesForList(activeExercises, listId),
    [getExercisesForList, activeExercises, listId],
  );

  if (!visible || shown.length === 0) return null;
  return (
    <aside
      aria-label="Exercises"
      className={cn(
        "fixed right-4 top-4 z-20 flex max-h-[calc(100vh-120px)] w-[375px] flex-col rounded-xl",
        "bg-exercise-overlay-background text-white shadow-2xl backdrop-blur-md",
      )}
    >
      <div className="flex items-center justify-between gap-2 px-4 pb-2 pt-3">
        <h2 className="text-[12px] font-semibold uppercase tracking-widest text-muted-foreground">
          Exercises
        </h2>
        <Tooltip delayDuration={300}>
          <TooltipTrigger asChild>
            <button
              type="button"
              className={cn(
                "cursor-pointer truncate text-[10px] uppercase text-white/70",
                "transition-colors hover:text-white",
              )}
              onClick={() => void navigate(LISTS_SETTINGS_PATH, { state: LISTS_SETTINGS_STATE })}
            >
              {getListName(listId)}
            </button>
          </TooltipTrigger>
          <TooltipContent side="top" sideOffset={8}>
            Change active list
          </TooltipContent>
        </Tooltip>
      </div>
      <ul className="min-h-0 overflow-y-auto px-4 pb-3">
        {shown.map((exercise) => (
          <li key={exercise.id} className="flex items-center justify-between gap-2 py-1">
            <span className="truncate text-[14px] font-medium">{exercise.name}</span>
            {settings.showVideoCountForToday && <VideoCount count={counts[exercise.id] ?? 0} />}
          </li>
        ))}
      </ul>
    </aside>
  );
}
