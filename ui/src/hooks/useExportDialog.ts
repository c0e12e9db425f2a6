// The export dialog's state and actions: the marked takes read afresh at each opening, the save
// dialog, and the view of the export run (providers/ExportRunProvider), which outlives the dialog.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { captureEvent } from "../lib/analytics";
import { saveFileDialog } from "../lib/dialogs";
import { exportLogger, revealExportedFile } from "../lib/exportRun";
import { asError, errorText } from "../lib/nativeBridge";
import { invoke } from "../lib/nativeInvoke";
import type { Video } from "../lib/records";
import { useExportRunContext } from "../providers/ExportRunProvider";
import {
  defaultExportFileName,
  generateMarkdownContent,
  groupVideosByExercise,
  toVideoExportData,
} from "../utils/batchExport";
import { useNativeExercises } from "./useNativeExercises";
import { useNativeVideoLibrary } from "./useNativeVideoLibrary";

export type ExportPhase = "idle" | "exporting" | "complete";
export type ExportDestination = "google_drive" | "dropbox" | "email_physio";

const NO_VIDEOS: Video[] = [];

export function useExportDialog(open: boolean, onOpenChange: (open: boolean) => void) {
  const navigate = useNavigate();
  const library = useNativeVideoLibrary();
  const { getAllMarkedVideosWithThumbnails, toggleMarkedForExport, clearMarkedForExport } =
    library;
  const { getExerciseById } = useNativeExercises();
  const { run, startExportRun, setExportDialogOpen, clearFailedRun } = useExportRunContext();

  const [videos, setVideos] = useState<Video[]>(NO_VIDEOS);
  const [loading, setLoading] = useState(true);
  // A failure before the run starts (the save dialog, building the request); the run's own
  // failures are part of the run.
  const [localError, setLocalError] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);

  const loadMarked = useCallback(async (): Promise<Video[] | null> => {
    try {
      const marked = await getAllMarkedVideosWithThumbnails();
      setVideos(marked);
      return marked;
    } catch (error) {
      exportLogger.error("Failed to load marked videos", { error: asError(error) });
      return null;
    }
  }, [getAllMarkedVideosWithThumbnails]);

  useEffect(() => {
    if (!open) return;
    setExportDialogOpen(true);
    setLocalError(null);
    setLoading(true);
    let live = true;
    void loadMarked().finally(() => live && setLoading(false));
    return () => {
      live = false;
      setExportDialogOpen(false);
      // The next opening shows the spinner from its first frame, not the list read last time.
      setLoading(true);
    };
  }, [open, loadMarked, setExportDialogOpen]);

  const phase: ExportPhase =
    run?.status === "exporting" ? "exporting" : run?.status === "complete" ? "complete" : "idle";
  const error = localError ?? (run?.status === "failed" ? run.error : null);

  const exerciseName = useCallback(
    (id: string | null) => (id === null ? undefined : getExerciseById(id)?.name),
    [getExerciseById],
  );
  const videosByExercise = useMemo(
    () => groupVideosByExercise(videos, exerciseName),
    [videos, exerciseName],
  );

  const handleExportLocal = async () => {
    setLocalError(null);
    clearFailedRun();
    setChoosing(true);
    try {
      const [desktop, separator] = await Promise.all([
        invoke<string>("plugin:path|desktop_dir"),
        invoke<string>("plugin:path|sep"),
      ]);
      const today = new Date();
      const destination = await saveFileDialog({
        defaultPath: `${desktop}${separator}${defaultExportFileName(today)}`,
        filters: [{ name: "ZIP", extensions: ["zip"] }],
      });
      if (destination === null) return;
      const request = videos.map((video) =>
        toVideoExportData(video, exerciseName(video.exerciseId), today.getTime()),
      );
      const started = startExportRun({
        videos: request,
        markdownContent: generateMarkdownContent(videosByExercise, today),
        destination,
        clearMarks: clearMarkedForExport,
      });
      if (!started) setLocalError("An export is already running");
    } catch (reason) {
      exportLogger.error("Batch export failed", {
        error: asError(reason),
        videoCount: videos.length,
      });
      setLocalError(errorText(reason) || "Export failed");
    } finally {
      setChoosing(false);
    }
  };

  const handleDestinationClick = (destination: ExportDestination) => {
    captureEvent("export_destination_clicked", { destination });
    toast.info("Coming Soon", {
      description: "This export destination is coming in a future update.",
    });
  };

  const handleViewInFinder = () => {
    if (run) revealExportedFile(run.destination);
    onOpenChange(false);
  };

  const handleVideoClick = (video: Video) => {
    onOpenChange(false);
    void navigate(`/preview/${encodeURIComponent(video.id)}`);
  };

  const handleRemove = async (video: Video) => {
    // A failed write is logged by the store; the list read next shows what is stored.
    await toggleMarkedForExport(video.id).catch(() => {});
    const marked = await loadMarked();
    if (marked?.length === 0) onOpenChange(false);
  };

  return {
    videos,
    loading,
    phase,
    error,
    progress: run?.progress ?? null,
    exportedCount: run?.videoCount ?? videos.length,
    choosing,
    handleExportLocal,
    handleDestinationClick,
    handleViewInFinder,
    handleVideoClick,
    handleRemove,
  };
}
