// The library: every take, filtered and grouped by day, with the exercise sidebar.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { toast } from "sonner";
import { ExportModal } from "../Components/ExportModal";
import { ExercisesSidebar } from "../Components/library/ExercisesSidebar";
import { VideoGrid } from "../Components/library/VideoGrid";
import { CommentModal } from "../Components/preview/CommentModal";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../Components/ui/AlertDialog";
import { useExerciseLists } from "../hooks/useExerciseLists";
import { useNativeExercises } from "../hooks/useNativeExercises";
import { useNativeVideoLibrary } from "../hooks/useNativeVideoLibrary";
import { NavigationLayout } from "../layouts/NavigationLayout";
import { errorText } from "../lib/nativeBridge";
import type { Video } from "../lib/records";
import {
  readLibraryFilters,
  type PreviewRouteState,
  type ReturnFilters,
} from "../utils/routeState";
import { useSettingsContext } from "../providers/SettingsProvider";
import {
  DEFAULT_VIEW_FILTER,
  filterLibraryVideos,
  type ViewFilter,
} from "../utils/videoFilters";
import { OTHER_EXERCISE_ID } from "../utils/exerciseValidation";
import { groupVideosByDay } from "../utils/videoGrouping";

const LIST_SETTINGS_PATH = "/settings?section=exercises&exerciseView=lists";

export function LibraryPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const initial = useMemo(() => readLibraryFilters(location.state), [location.state]);
  const [viewFilter, setViewFilter] = useState<ViewFilter>(initial.viewFilter);
  const [selectedExerciseId, setSelectedExerciseId] = useState(initial.selectedExerciseId);
  const [showBookmarkedOnly, setShowBookmarkedOnly] = useState(initial.showBookmarkedOnly);
  const [pendingDelete, setPendingDelete] = useState<Video | null>(null);
  const [commentVideo, setCommentVideo] = useState<Video | null>(null);
  const [exportOpen, setExportOpen] = useState(false);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);

  const library = useNativeVideoLibrary();
  const { videos, loading } = library;
  const { exercises } = useNativeExercises();
  const lists = useExerciseLists();
  const { settings } = useSettingsContext();
  const showPhysioBookmarks = settings.showPhysioBookmarks;
  const bookmarkFilterOn = showPhysioBookmarks && showBookmarkedOnly;

  const libraryExercises = useMemo(
    () =>
      exercises
        .filter((exercise) => exercise.id !== OTHER_EXERCISE_ID)
        .sort((a, b) => a.displayOrder - b.displayOrder),
    [exercises],
  );
  const activeListId = lists.resolveListIdForExercises(libraryExercises, settings.activeListId);
  const sidebarExercises = useMemo(
    () => lists.getExercisesForList(libraryExercises, activeListId),
    // The list store hands out new functions as its data changes.
    [lists, libraryExercises, activeListId],
  );

  const shown = useMemo(
    () =>
      filterLibraryVideos(videos, {
        viewFilter,
        selectedExerciseId,
        bookmarkedOnly: bookmarkFilterOn,
      }),
    [videos, viewFilter, selectedExerciseId, bookmarkFilterOn],
  );
  const videosByDay = useMemo(() => groupVideosByDay(shown), [shown]);
  const markedCount = useMemo(() => videos.filter((video) => video.markedForExport).length, [videos]);

  const firstRender = useRef(true);
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    const grid = scrollRef.current;
    // Starting a smooth scroll costs a layout even when there is nowhere to go.
    if (grid && grid.scrollTop > 0) grid.scrollTo({ top: 0, behavior: "smooth" });
  }, [selectedExerciseId]);

  const { deleteVideo, saveVideoComment, toggleMarkedForExport, toggleBookmarkedForPhysio } =
    library;

  // One handler whatever the filters, read when a card is opened: a new one on each filter change
  // would draw every card on screen again.
  const filters: ReturnFilters = { viewFilter, selectedExerciseId, showBookmarkedOnly: bookmarkFilterOn };
  const returnFilters = useRef(filters);
  useLayoutEffect(() => {
    returnFilters.current = filters;
  });
  const onVideoSelect = useCallback(
    (video: Video) => {
      const state: PreviewRouteState = { returnFilters: returnFilters.current };
      void navigate(`/preview/${encodeURIComponent(video.id)}`, { state });
    },
    [navigate],
  );
  // Card toggles show what the database holds once the list is read again; a failure is logged
  // by the store.
  const onToggleMarkedForExport = useCallback(
    (video: Video) => void toggleMarkedForExport(video.id).catch(() => {}),
    [toggleMarkedForExport],
  );
  const onToggleBookmarkedForPhysio = useCallback(
    (video: Video) => void toggleBookmarkedForPhysio(video.id).catch(() => {}),
    [toggleBookmarkedForPhysio],
  );

  const confirmDelete = () => {
    const video = pendingDelete;
    setPendingDelete(null);
    if (!video) return;
    deleteVideo(video.id).catch((error: unknown) => {
      console.error("[LIBRARY] Failed to delete video:", error);
      toast.error("Could not delete the video", { description: errorText(error) });
    });
  };

  const saveComment = async (text: string) => {
    if (!commentVideo) return;
    try {
      await saveVideoComment(commentVideo.id, text);
    } catch (error) {
      console.error("[LIBRARY] Failed to save comment:", error);
      throw error;
    }
    setCommentVideo(null);
  };

  const clearMarked = () => {
    library.clearMarkedForExport().catch((error: unknown) => {
      console.error("[LIBRARY] Failed to clear marked for export:", error);
    });
  };

  return (
    <NavigationLayout>
      <div className="flex h-full min-h-0">
        <ExercisesSidebar
          exercises={sidebarExercises}
          allExercises={libraryExercises}
          videos={videos}
          selectedExerciseId={selectedExerciseId}
          onExerciseClick={(id) => setSelectedExerciseId((current) => (current === id ? null : id))}
          markedCount={markedCount}
          onExportClick={() => setExportOpen(true)}
          onClearMarked={clearMarked}
          viewFilter={viewFilter}
          onViewFilterChange={setViewFilter}
          showPhysioBookmarks={showPhysioBookmarks}
          showBookmarkedOnly={bookmarkFilterOn}
          onToggleBookmarkedOnly={() => setShowBookmarkedOnly((on) => !on)}
          onClearFilters={() => {
            setViewFilter(DEFAULT_VIEW_FILTER);
            setSelectedExerciseId(null);
            setShowBookmarkedOnly(false);
          }}
          filtersActive={
            viewFilter !== DEFAULT_VIEW_FILTER || selectedExerciseId !== null || bookmarkFilterOn
          }
          activeListName={lists.getListName(activeListId)}
          onActiveListClick={() =>
            void navigate(LIST_SETTINGS_PATH, {
              state: { section: "exercises", exerciseView: "lists" },
            })
          }
        />
        <main ref={scrollRef} className="scrollbar-thin min-w-0 flex-1 overflow-y-auto" data-testid="library-grid">
          <VideoGrid
            videosByDay={videosByDay}
            exercises={exercises}
            onVideoSelect={onVideoSelect}
            onDelete={setPendingDelete}
            onCommentClick={setCommentVideo}
            onToggleBookmarkedForPhysio={showPhysioBookmarks ? onToggleBookmarkedForPhysio : undefined}
            onToggleMarkedForExport={onToggleMarkedForExport}
            showPhysioBookmarks={showPhysioBookmarks}
            loading={loading}
            allVideosLength={shown.length}
            scrollRef={scrollRef}
          />
        </main>
      </div>

      <AlertDialog open={pendingDelete !== null} onOpenChange={(open) => !open && setPendingDelete(null)}>
        <AlertDialogContent
          onOpenAutoFocus={(event) => {
            // Enter confirms: the focus goes to Delete once the dialog has been drawn.
            event.preventDefault();
            requestAnimationFrame(() => deleteButton.current?.focus());
          }}
        >
          <AlertDialogHeader>
            <AlertDialogTitle>Delete Video?</AlertDialogTitle>
            <AlertDialogDescription>
              This action cannot be undone. This will permanently delete the video from your
              library.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction ref={deleteButton} onClick={confirmDelete}>
              Delete
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>

      <CommentModal
        open={commentVideo !== null}
        onOpenChange={(open) => !open && setCommentVideo(null)}
        videoId={commentVideo?.id ?? ""}
        existingComment={commentVideo?.comment ?? null}
        onSave={saveComment}
      />
      <ExportModal open={exportOpen} onOpenChange={setExportOpen} />
    </NavigationLayout>
  );
}
