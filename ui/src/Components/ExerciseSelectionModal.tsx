// Asks which exercise a take was, right after it was recorded or when a take is re-filed. It
// hands the choice to its host, which files the take and closes it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Plus, SkipForward, X } from "lucide-react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { useBackdropReveal } from "../hooks/useBackdropReveal";
import { useExerciseLists } from "../hooks/useExerciseLists";
import { useActiveExercises } from "../hooks/useNativeExercises";
import { useTodayVideoCounts } from "../hooks/useTodayVideoCounts";
import { captureEvent, NO_CAPTURE_CLASS } from "../lib/analytics";
import { isTypingInTextField } from "../lib/keyboard";
import { errorText } from "../lib/nativeBridge";
import type { Exercise, Video } from "../lib/records";
import { cn } from "../lib/utils";
import { useSettingsContext } from "../providers/SettingsProvider";
import { ALL_EXERCISES_LIST_ID } from "../utils/exerciseLists";
import {
  generateExerciseId,
  OTHER_EXERCISE_ID,
  validateExerciseName,
} from "../utils/exerciseValidation";
import { Button } from "./ui/Button";
import {
  Dialog,
  DialogClose,
  DialogDescription,
  DialogOverlay,
  DialogPortal,
  DialogTitle,
} from "./ui/Dialog";
import { Input } from "./ui/Input";
import { Kbd } from "./ui/Kbd";
import { Tooltip, TooltipContent, TooltipTrigger } from "./ui/Tooltip";
import { VideoCount } from "./VideoCount";

export interface ExerciseSelectionModalProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Every exercise of the store, "other" included. */
  exercises: Exercise[];
  /** The exercise, or its id, to put the focus on when the dialog opens. */
  defaultExercise?: Exercise | string | null;
  onSelect: (exercise: Exercise) => void;
  thumbnailUrl?: string | null;
  /** Every take, for today's counts. */
  videos?: Video[];
  addExercise: (name: string) => Promise<unknown>;
  /**
   * Whether the active list's name leads to the settings to change it (default true). A host
   * whose take exists only in memory turns it off: leaving the page would lose the take.
   */
  offerListChange?: boolean;
}

const SHORTCUT_COUNT = 9;
const LISTS_SETTINGS_PATH = "/settings?section=exercises&exerciseView=lists";
const NO_VIDEOS: Video[] = [];

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : errorText(error);
}

const afterFrame = (run: () => void) => requestAnimationFrame(run);

/**
 * The take's picture, hidden until it has loaded (or failed to) and then faded in. Each address
 * gets an element of its own, as does each opening of the dialog (its content is mounted anew),
 * so the picture starts hidden without an effect to hide it: such an effect could run after a
 * picture that loaded at once, and nothing would show it again.
 */
function TakePreview({ url }: { url: string }) {
  const [settled, setSettled] = useState(false);
  return (
    <img
      src={url}
      alt="Video preview"
      onLoad={() => setSettled(true)}
      onError={() => setSettled(true)}
      className={cn(
        "size-full object-cover transition-opacity duration-100",
        NO_CAPTURE_CLASS,
        settled ? "opacity-100" : "opacity-0",
      )}
    />
  );
}

export function ExerciseSelectionModal({
  open,
  onOpenChange,
  exercises,
  defaultExercise,
  onSelect,
  thumbnailUrl,
  videos = NO_VIDEOS,
  addExercise,
  offerListChange = true,
}: ExerciseSelectionModalProps) {
  const { settings } = useSettingsContext();
  const { getExercisesForList, getListName, resolveListIdForExercises, addExerciseToList } =
    useExerciseLists();
  const navigate = useNavigate();
  const counts = useTodayVideoCounts(videos);

  const activeExercises = useActiveExercises(exercises);
  const listId = resolveListIdForExercises(activeExercises, settings.activeListId);
  const visible = useMemo(
    () => getExercisesForList(activeExercises, listId),
    [getExercisesForList, activeExercises, listId],
  );

  const [focused, setFocused] = useState(0);
  const [createMode, setCreateMode] = useState(false);
  const [name, setName] = useState("");
  const backdropOn = useBackdropReveal(open);
  const creating = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  const rowRefs = useRef<Array<HTMLButtonElement | null>>([]);
  const scrollToFocused = useRef(false);

  const defaultId = typeof defaultExercise === "string" ? defaultExercise : defaultExercise?.id;

  // A fresh start each time the dialog opens, and again whenever the exercises it shows change
  // while it is open: the focus goes to the default, the name being typed is emptied, and create
  // mode is on exactly when there is nothing to choose.
  useEffect(() => {
    if (!open) return;
    setName("");
    setCreateMode(visible.length === 0);
    const position = Math.max(
      visible.findIndex((exercise) => exercise.id === defaultId),
      0,
    );
    setFocused(position);
    const frame = afterFrame(() =>
      rowRefs.current[position]?.scrollIntoView({ block: "center", behavior: "instant" }),
    );
    return () => cancelAnimationFrame(frame);
  }, [open, visible, defaultId]);

  useEffect(() => {
    if (!scrollToFocused.current) return;
    scrollToFocused.current = false;
    rowRefs.current[focused]?.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }, [focused]);

  useEffect(() => {
    if (!open || !createMode) return;
    const frame = afterFrame(() => inputRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open, createMode]);

  const leaveCreateMode = useCallback(() => {
    setCreateMode(false);
    setName("");
  }, []);

  const skip = useCallback(() => {
    const other = exercises.find((exercise) => exercise.id === OTHER_EXERCISE_ID);
    if (other) onSelect(other);
  }, [exercises, onSelect]);

  const create = useCallback(async () => {
    const trimmed = name.trim();
    if (!trimmed || creating.current) return;
    const checked = validateExerciseName(trimmed);
    if (!checked.valid) {
      toast.error(checked.error ?? "Invalid name");
      return;
    }
    // The list as it was when the user asked: the reload after the add may change it.
    const targetList = listId;
    creating.current = true;
    try {
      await addExercise(trimmed);
      const id = generateExerciseId(trimmed);
      if (targetList !== ALL_EXERCISES_LIST_ID) {
        await addExerciseToList({ listId: targetList, exerciseId: id });
      }
      leaveCreateMode();
      captureEvent("exercise_created", { source: "inline" });
      onSelect({
        id,
        name: trimmed,
        isActive: true,
        displayOrder: 0,
        lastUsed: null,
        useCount: 0,
        createdAt: Date.now(),
      });
    } catch (error) {
      toast.error(failureText(error));
    } finally {
      creating.current = false;
    }
  }, [name, listId, addExercise, addExerciseToList, leaveCreateMode, onSelect]);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      // A key held down since before the dialog opened (the one that stopped the recording,
      // say) repeats; a repeat never chooses or creates anything.
      if (createMode && event.target === inputRef.current) {
        if (event.key === "Enter") {
          event.preventDefault();
          if (!event.repeat) void create();
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          leaveCreateMode();
        }
        return;
      }
      if (isTypingInTextField(event)) return;
      const modified = event.shiftKey || event.altKey || event.metaKey || event.ctrlKey;
      if (/^Digit[0-9]$/.test(event.code) && !modified) {
        event.preventDefault();
        event.stopPropagation();
        if (event.repeat) return;
        const digit = Number(event.code.slice("Digit".length));
        if (digit === 0) setCreateMode(true);
        else {
          const exercise = visible[digit - 1];
          if (exercise) onSelect(exercise);
        }
        return;
      }
      if ((event.key === "ArrowUp" || event.key === "ArrowDown") && visible.length > 0) {
        event.preventDefault();
        event.stopPropagation();
        const step = event.key === "ArrowUp" ? -1 : 1;
        scrollToFocused.current = true;
        setFocused((position) => (position + step + visible.length) % visible.length);
        return;
      }
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        event.stopPropagation();
        if (event.repeat) return;
        const exercise = visible[focused];
        if (exercise) onSelect(exercise);
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open, createMode, create, leaveCreateMode, visible, focused, onSelect]);

  const canCreate = name.trim().length > 0;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogPortal>
        <DialogOverlay
          className={cn(
            "bg-black/50 transition-[opacity,backdrop-filter] duration-100",
            "data-[state=open]:animate-none data-[state=closed]:animate-none",
            backdropOn ? "opacity-100 backdrop-blur-xl" : "opacity-0 backdrop-blur-none",
          )}
        />
        <DialogPrimitive.Content
          ref={contentRef}
          tabIndex={-1}
          className="fixed inset-0 z-50 flex items-center justify-center outline-none"
          onOpenAutoFocus={(event) => {
            // The keys act on the list; no button should catch Enter or Space first.
            event.preventDefault();
            contentRef.current?.focus();
          }}
          // Never closed by a click or focus beside the card: on the live view that would throw
          // the take away.
          onInteractOutside={(event) => event.preventDefault()}
          onEscapeKeyDown={(event) => {
            // Escape in the name field leaves create mode instead (handled with the other keys).
            if (createMode && event.target === inputRef.current) event.preventDefault();
          }}
        >
          <div className="relative flex max-h-[85vh] w-[420px] flex-col gap-3 rounded-xl border bg-background p-4 shadow-2xl">
            <DialogClose
              aria-label="Close"
              className="absolute right-3 top-3 cursor-pointer rounded-sm opacity-70 transition-opacity hover:opacity-100"
            >
              <X className="size-4" />
            </DialogClose>
            <DialogTitle className="pr-6 text-lg font-semibold">
              Which exercise was this?
            </DialogTitle>
            <DialogDescription className="sr-only">
              Select the exercise for this recording
            </DialogDescription>

            <div className="relative aspect-video w-full shrink-0 overflow-hidden rounded-md bg-black">
              {thumbnailUrl && <TakePreview key={thumbnailUrl} url={thumbnailUrl} />}
            </div>

            <div className="flex items-center gap-2 text-sm">
              <span className="text-xs uppercase tracking-wide text-muted-foreground">
                Active list
              </span>
              {offerListChange ? (
                <Tooltip delayDuration={300}>
                  <TooltipTrigger asChild>
                    <Button
                      variant="link"
                      size="sm"
                      className="h-auto p-0"
                      onClick={() =>
                        navigate(LISTS_SETTINGS_PATH, {
                          state: { section: "exercises", exerciseView: "lists" },
                        })
                      }
                    >
                      {getListName(listId)}
                    </Button>
                  </TooltipTrigger>
                  <TooltipContent side="top" sideOffset={8}>
                    Change active list
                  </TooltipContent>
                </Tooltip>
              ) : (
                <span className="font-medium">{getListName(listId)}</span>
              )}
            </div>

            <ul className="min-h-0 flex-1 overflow-y-auto">
              {visible.map((exercise, index) => (
                <li key={exercise.id}>
                  <button
                    type="button"
                    tabIndex={-1}
                    ref={(row) => {
                      rowRefs.current[index] = row;
                    }}
                    data-focused={index === focused || undefined}
                    onClick={() => onSelect(exercise)}
                    className={cn(
                      "flex w-full cursor-pointer items-center gap-2 rounded-md px-3 py-2 text-left text-sm",
                      index === focused ? "bg-accent" : "hover:bg-accent/50",
                    )}
                  >
                    <span className="min-w-0 flex-1 truncate">{exercise.name}</span>
                    {settings.showVideoCountForToday && (
                      <VideoCount count={counts[exercise.id] ?? 0} />
                    )}
                    {index < SHORTCUT_COUNT && <Kbd>{index + 1}</Kbd>}
                  </button>
                </li>
              ))}
              {visible.length === 0 && !createMode && (
                <li className="px-3 py-2 text-sm text-muted-foreground">
                  No exercises in this list.
                </li>
              )}
            </ul>

            {createMode ? (
              <div className="flex items-center gap-2">
                <div className="relative flex-1">
                  <Input
                    ref={inputRef}
                    type="text"
                    value={name}
                    placeholder="Exercise name"
                    onChange={(event) => setName(event.target.value)}
                    className="pr-8"
                  />
                  {name && (
                    <button
                      type="button"
                      aria-label="Clear"
                      onClick={() => {
                        setName("");
                        inputRef.current?.focus();
                      }}
                      className="absolute right-2 top-1/2 -translate-y-1/2 cursor-pointer opacity-60 hover:opacity-100"
                    >
                      <X className="size-3.5" />
                    </button>
                  )}
                </div>
                <Button
                  type="button"
                  disabled={!canCreate}
                  onClick={() => void create()}
                  className="bg-recording text-recording-foreground hover:bg-recording/90"
                >
                  {listId === ALL_EXERCISES_LIST_ID ? "Next" : "Next + add to list"}
                </Button>
              </div>
            ) : (
              <button
                type="button"
                onClick={() => setCreateMode(true)}
                className="flex cursor-pointer items-center gap-2 rounded-md px-3 py-2 text-sm hover:bg-accent/50"
              >
                <Plus className="size-4" />
                New exercise...
              </button>
            )}

            <button
              type="button"
              onClick={skip}
              className="flex cursor-pointer items-center gap-2 rounded-md px-3 py-2 text-sm text-muted-foreground hover:bg-accent/50"
            >
              <SkipForward className="size-4" />
              Skip
            </button>
          </div>
        </DialogPrimitive.Content>
      </DialogPortal>
    </Dialog>
  );
}
