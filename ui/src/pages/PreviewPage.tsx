// The review page: one take full-window, outside the navigation frame and its keys.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { Navigate, useLocation, useNavigate, useParams } from "react-router";
import {
  ArrowLeft,
  Bookmark,
  MessageSquare,
  Pause,
  Pencil,
  Play,
  Share,
  StickyNote,
} from "lucide-react";
import { ExerciseSelectionModal } from "../Components/ExerciseSelectionModal";
import { CommentModal } from "../Components/preview/CommentModal";
import { SpeedSelect } from "../Components/preview/SpeedSelect";
import { Timeline } from "../Components/preview/Timeline";
import { Button } from "../Components/ui/Button";
import { Kbd } from "../Components/ui/Kbd";
import { Tooltip, TooltipContent, TooltipTrigger } from "../Components/ui/Tooltip";
import { useNativeExercises } from "../hooks/useNativeExercises";
import { useNativeVideoLibrary } from "../hooks/useNativeVideoLibrary";
import { useReviewSource } from "../hooks/useReviewSource";
import { useVideoPreview, type PreviewStore } from "../hooks/useVideoPreview";
import { NO_CAPTURE_CLASS } from "../lib/analytics";
import { readPreviewRouteState, type LibraryRouteState } from "../utils/routeState";
import { cn } from "../lib/utils";
import { useSettingsContext } from "../providers/SettingsProvider";
import { loadThumbnailFromFile } from "../utils/thumbnailLoader";

const TOOLTIP_DELAY_MS = 300;
/** Colour changes animate only after this, so the border does not fade in on arrival. */
const TRANSITIONS_AFTER_MS = 300;

export function PreviewPage() {
  const { videoId } = useParams();
  if (!videoId) return <Navigate to="/" replace />;
  // A new id is a new take: every piece of state starts over.
  return <TakeReview key={videoId} videoId={videoId} />;
}

function useChooserThumbnail(filename: string | null | undefined) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let loaded: string | null = null;
    setUrl(null);
    void loadThumbnailFromFile(filename ?? null).then((next) => {
      if (!live) {
        if (next) URL.revokeObjectURL(next);
        return;
      }
      loaded = next;
      setUrl(next);
    });
    return () => {
      live = false;
      if (loaded) URL.revokeObjectURL(loaded);
    };
  }, [filename]);
  return url;
}

function KeyTip({ label, keyCap, children }: { label: string; keyCap: string; children: ReactNode }) {
  return (
    <Tooltip delayDuration={TOOLTIP_DELAY_MS}>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent className="flex items-center gap-2">
        {label} <Kbd>{keyCap}</Kbd>
      </TooltipContent>
    </Tooltip>
  );
}

function TakeReview({ videoId }: { videoId: string }) {
  const navigate = useNavigate();
  const location = useLocation();
  const routeState = useMemo(() => readPreviewRouteState(location.state), [location.state]);
  const library = useNativeVideoLibrary();
  const { exercises, getExerciseById, addExercise } = useNativeExercises();
  const { settings } = useSettingsContext();
  const showBookmarks = settings.showPhysioBookmarks;

  const videoUrl = useReviewSource(videoId, routeState.videoUrl, library.getVideoUrl);
  const cached = library.videos.find((video) => video.id === videoId);
  const thumbnailUrl = useChooserThumbnail(cached?.thumbnail);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [transitions, setTransitions] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setTransitions(true), TRANSITIONS_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  const onClose = useCallback(() => {
    const filters = routeState.returnFilters;
    if (filters) {
      const state: LibraryRouteState = {
        viewFilter: filters.viewFilter,
        selectedExerciseId: filters.selectedExerciseId,
        showBookmarkedOnly: filters.showBookmarkedOnly,
      };
      void navigate("/library", { state });
    } else {
      void navigate(-1);
    }
  }, [navigate, routeState.returnFilters]);

  const { toggleMarkedForExport, toggleBookmarkedForPhysio } = library;
  const store = useMemo<PreviewStore>(
    () => ({
      getVideo: library.getVideo,
      saveTrimSelection: library.saveTrimSelection,
      saveVideoComment: library.saveVideoComment,
      updateVideoExercise: library.updateVideoExercise,
    }),
    [library.getVideo, library.saveTrimSelection, library.saveVideoComment, library.updateVideoExercise],
  );

  const preview = useVideoPreview({
    videoUrl,
    videoId,
    initialExerciseId: routeState.exerciseId ?? cached?.exerciseId ?? null,
    enablePhysioBookmarks: showBookmarks,
    initialIsBookmarkedForPhysio:
      routeState.isBookmarkedForPhysio ?? cached?.bookmarkedForPhysio ?? false,
    initialIsMarkedForExport: routeState.isMarkedForExport ?? cached?.markedForExport ?? false,
    onToggleBookmarkForPhysio: showBookmarks
      ? () => toggleBookmarkedForPhysio(videoId)
      : undefined,
    onToggleMarkForExport: () => toggleMarkedForExport(videoId),
    onOpenExerciseModal: () => setChooserOpen(true),
    onClose,
    store,
  });

  const exerciseName =
    (preview.selectedExerciseId && getExerciseById(preview.selectedExerciseId)?.name) ||
    routeState.exerciseName ||
    "Other";
  const comment = preview.video?.comment ?? null;
  const state = preview.isMarkedForExport
    ? "marked"
    : preview.isBookmarkedForPhysio
      ? "bookmarked"
      : "default";
  const stateColour = {
    marked: "border-marked-export",
    bookmarked: "border-starred",
    default: "border-default-video",
  }[state];
  const tabColour = {
    marked: "bg-marked-export text-white",
    bookmarked: "bg-starred text-starred-foreground",
    default: "bg-default-video text-white",
  }[state];
  const transition = transitions && "transition-colors duration-200";

  const openChooser = () => {
    preview.pause();
    setChooserOpen(true);
  };

  if (!videoUrl) return <div className="fixed inset-0 bg-black" data-testid="preview-loading" />;

  return (
    <div
      className={cn("fixed inset-0 flex flex-col border-[10px] bg-black", stateColour, transition)}
      data-testid="preview-page"
      data-state={state}
    >
      {/* A long name stays on one line, cut short, so the tab keeps clear of most of the
          picture's top edge. */}
      <header className="absolute left-0 top-0 z-40 flex max-w-[50%] flex-col items-start gap-2">
        <div
          className={cn(
            "flex max-w-full items-center gap-2 rounded-br-lg px-4 py-2",
            tabColour,
            transition,
          )}
        >
          <h1
            className="min-w-0 truncate text-2xl font-bold"
            title={exerciseName}
            data-testid="preview-exercise-name"
          >
            {exerciseName}
          </h1>
          <Button
            variant="ghost"
            size="icon"
            title="Change exercise (X)"
            onClick={openChooser}
            className="size-8 shrink-0 hover:bg-white/20"
          >
            <Pencil />
          </Button>
        </div>
        <Button
          variant="ghost"
          title="Back (Escape)"
          onClick={onClose}
          className="ml-2 text-white hover:bg-white/10 hover:text-white"
        >
          <ArrowLeft /> Back
        </Button>
      </header>

      <div className="relative min-h-0 flex-1">
        <video
          ref={preview.videoRef}
          src={videoUrl}
          playsInline
          preload="auto"
          onClick={preview.togglePlayPause}
          data-testid="preview-video"
          className={cn(
            "size-full object-contain transition-opacity duration-100",
            NO_CAPTURE_CLASS,
            preview.videoReady ? "opacity-100" : "opacity-0",
          )}
        />
        {preview.videoLoading && <div className="pointer-events-none absolute inset-0 bg-black" />}
        {comment !== null && comment.trim() !== "" && (
          <button
            type="button"
            onClick={preview.openCommentModal}
            className="absolute bottom-4 right-4 max-w-[28rem] cursor-pointer rounded-lg bg-black/80 p-4 text-left text-white shadow-lg"
            data-testid="preview-notes"
          >
            <span className="mb-1 flex items-center gap-2 text-sm font-semibold">
              <StickyNote className="size-4" /> Notes
            </span>
            <span className="block whitespace-pre-wrap break-words text-sm" data-testid="preview-comment">
              {comment}
            </span>
          </button>
        )}
      </div>

      <div className="flex items-center gap-3 bg-black px-4 py-3">
        <KeyTip label={preview.isPlaying ? "Pause" : "Play video"} keyCap="Space">
          <Button
            variant="ghost"
            size="icon"
            aria-label={preview.isPlaying ? "Pause" : "Play video"}
            onClick={preview.togglePlayPause}
            className="text-white hover:bg-white/10 hover:text-white"
          >
            {preview.isPlaying ? <Pause /> : <Play />}
          </Button>
        </KeyTip>
        <Timeline
          timelineRef={preview.timelineRef}
          currentTime={preview.currentTime}
          duration={preview.duration}
          trimStart={preview.trimStart}
          trimEnd={preview.trimEnd}
          flashTrimHandle={preview.flashTrimHandle}
          onSeek={preview.handleSeek}
          setIsDraggingStart={preview.setIsDraggingStart}
          setIsDraggingEnd={preview.setIsDraggingEnd}
          onDragMove={preview.moveTrimDrag}
        />
        <SpeedSelect speed={preview.playbackSpeed} onChange={preview.setPlaybackSpeed} />
        <KeyTip label="Add comment" keyCap="M">
          <Button
            variant="ghost"
            size="icon"
            aria-label="Add comment"
            onClick={preview.openCommentModal}
            className="text-white hover:bg-white/10 hover:text-white"
          >
            <MessageSquare />
          </Button>
        </KeyTip>
        {showBookmarks && (
          <KeyTip
            label={
              preview.isBookmarkedForPhysio
                ? "Remove bookmark for physio review"
                : "Bookmark for physio review"
            }
            keyCap="B"
          >
            <Button
              variant="ghost"
              size="icon"
              aria-label="Bookmark for physio review"
              aria-pressed={preview.isBookmarkedForPhysio}
              onClick={preview.handleToggleBookmarkForPhysio}
              className={cn(
                "text-white hover:bg-white/10 hover:text-white",
                preview.isBookmarkedForPhysio && "text-starred hover:text-starred",
              )}
            >
              <Bookmark className={cn(preview.isBookmarkedForPhysio && "fill-current")} />
            </Button>
          </KeyTip>
        )}
        <KeyTip
          label={preview.isMarkedForExport ? "Unmark from export" : "Mark for export"}
          keyCap="E"
        >
          <Button
            variant="ghost"
            size="icon"
            aria-label="Mark for export"
            aria-pressed={preview.isMarkedForExport}
            onClick={preview.handleToggleMarkForExport}
            className={cn(
              "text-white hover:bg-white/10 hover:text-white",
              preview.isMarkedForExport && "bg-recording hover:bg-recording/90",
            )}
          >
            <Share />
          </Button>
        </KeyTip>
      </div>

      <CommentModal
        open={preview.showCommentModal}
        onOpenChange={preview.setShowCommentModal}
        videoId={videoId}
        existingComment={comment}
        onSave={preview.handleCommentSave}
        exerciseName={exerciseName}
        recordedAt={cached?.timestamp}
      />
      <ExerciseSelectionModal
        open={chooserOpen}
        onOpenChange={setChooserOpen}
        exercises={exercises}
        defaultExercise={preview.selectedExerciseId ?? undefined}
        onSelect={(exercise) => {
          setChooserOpen(false);
          preview.handleExerciseChange(exercise.id);
        }}
        thumbnailUrl={thumbnailUrl ?? undefined}
        videos={library.videos}
        addExercise={addExercise}
      />
    </div>
  );
}
