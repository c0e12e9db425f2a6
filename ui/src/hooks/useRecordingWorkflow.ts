// One take from the record key to a filed take: start the prepared recorder, sample thumbnail
// candidates from the live canvas while it records, and once the file is in, ask for the
// exercise, file the row, open the review page on the file in memory and upload the file in the
// background. A cancelled take, or one whose chooser is closed, leaves nothing behind.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { toast } from "sonner";
import { captureEvent, isAnalyticsEnabled } from "../lib/analytics";
import type { Exercise } from "../lib/records";
import type { PreviewRouteState } from "../utils/routeState";
import { getSystemPerformance } from "../lib/systemPerformance";
import type { SaveVideoMetadataParams } from "../lib/videoStore";
import { useTakeFiles } from "../providers/TakeFilesProvider";
import { generateFilename, uniqueFilename } from "../utils/recordingFilename";
import { keepSecondHalf, pickMiddleFrame, type ThumbnailFrame } from "../utils/thumbnailFrames";

export const THUMBNAIL_INTERVAL_MS = 1000;
export const THUMBNAIL_PICK_DELAY_MS = 100;
const THUMBNAIL_WIDTH = 640;
const THUMBNAIL_HEIGHT = 360;
const THUMBNAIL_QUALITY = 0.55;

export interface UseRecordingWorkflowProps {
  isRecording: boolean;
  recordedBlob: Blob | null;
  /** Seconds. */
  recordingDuration: number;
  recordingStartTime: Date | null;
  startRecording: () => Promise<boolean>;
  stopRecording: () => Promise<void>;
  clearRecording: () => void;
  resetRecordingTimer: () => void;
  saveVideoMetadata: (params: SaveVideoMetadataParams) => Promise<string>;
  saveVideoFile: (id: string, blob: Blob, thumbnailDataUrl?: string | null) => Promise<void>;
  markAsUsed: (exerciseId: string) => Promise<unknown>;
  slugify: (text: string) => string;
  onPreviewOpen: (videoId: string, state: PreviewRouteState) => void;
  canvasRef: RefObject<HTMLCanvasElement | null>;
  /** The file names of the takes already stored, none of which a new take may reuse. */
  existingFilenames?: readonly string[];
}

export interface RecordingWorkflow {
  handleRecordClick: () => Promise<void>;
  handleExerciseSelect: (exercise: Pick<Exercise, "id" | "name">) => Promise<void>;
  recordingCancelled: boolean;
  setRecordingCancelled: (cancelled: boolean) => void;
  thumbnailUrl: string;
  setThumbnailUrl: (url: string) => void;
  selectedExercise: Pick<Exercise, "id" | "name"> | null;
  showExerciseModal: boolean;
  setShowExerciseModal: (open: boolean) => void;
}

const NO_FILENAMES: readonly string[] = [];
const seconds = (value: number) => value.toFixed(1);

async function performanceProperties(): Promise<Record<string, number>> {
  return (await getSystemPerformance()) ?? {};
}

/** The whole live canvas, badges and all, as a small JPEG. */
function captureFrame(canvas: HTMLCanvasElement, scratch: HTMLCanvasElement): string {
  const context = scratch.getContext("2d");
  if (!context) throw new Error("no 2D context for the thumbnail");
  context.drawImage(canvas, 0, 0, THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT);
  return scratch.toDataURL("image/jpeg", THUMBNAIL_QUALITY);
}

export function useRecordingWorkflow(props: UseRecordingWorkflowProps): RecordingWorkflow {
  const {
    isRecording,
    recordedBlob,
    startRecording,
    stopRecording,
    clearRecording,
    resetRecordingTimer,
    saveVideoMetadata,
    saveVideoFile,
    markAsUsed,
    slugify,
    onPreviewOpen,
    canvasRef,
  } = props;

  const [recordingCancelled, setRecordingCancelled] = useState(false);
  const [thumbnailUrl, setThumbnailUrl] = useState("");
  const [selectedExercise, setSelectedExercise] = useState<Pick<Exercise, "id" | "name"> | null>(
    null,
  );
  const [showExerciseModal, setShowExerciseModal] = useState(false);
  const takeFiles = useTakeFiles();

  // What the callbacks read at the moment they run, not at the render that made them: the
  // duration in particular is settled by the recorder only as the take closes.
  const latest = useRef(props);
  const thumbnail = useRef(thumbnailUrl);
  const chooserOpen = useRef(showExerciseModal);
  useLayoutEffect(() => {
    latest.current = props;
    thumbnail.current = thumbnailUrl;
    chooserOpen.current = showExerciseModal;
  });

  const frames = useRef<ThumbnailFrame[]>([]);
  const previewUrl = useRef<string | null>(null);
  const stoppedEventSent = useRef(false);
  const arrivedBlob = useRef<Blob | null>(null);
  const pickTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const starting = useRef(false);
  // The take whose filing has begun: a second choice for it would file it twice.
  const filingBlob = useRef<Blob | null>(null);
  // Names given in this mount, which the list of stored takes may not show yet.
  const filedNames = useRef(new Set<string>());

  const handleRecordClick = useCallback(async () => {
    if (latest.current.isRecording) {
      await stopRecording();
      return;
    }
    if (starting.current) return;
    starting.current = true;
    setRecordingCancelled(false);
    resetRecordingTimer();
    setThumbnailUrl("");
    thumbnail.current = "";
    frames.current = [];
    stoppedEventSent.current = false;
    let started: boolean;
    try {
      started = await startRecording();
    } finally {
      starting.current = false;
    }
    if (!started || !isAnalyticsEnabled()) return;
    captureEvent("recording_started", await performanceProperties());
  }, [startRecording, stopRecording, resetRecordingTimer]);

  // Sampling: one frame a second while recording, keeping those of the second half so far.
  useEffect(() => {
    if (!isRecording) return;
    frames.current = [];
    const startedAt = Date.now();
    console.log("[THUMBNAIL] Recording started, beginning continuous frame capture...");
    let scratch: HTMLCanvasElement | null = null;
    let count = 0;
    const timer = setInterval(() => {
      count += 1;
      const t = (Date.now() - startedAt) / 1000;
      console.log(`[THUMBNAIL] Capturing frame #${count} at ${seconds(t)}s`);
      const canvas = canvasRef.current;
      if (!canvas) {
        console.error("[RECORDING_WORKFLOW] Canvas ref not available");
        return;
      }
      let dataUrl: string;
      try {
        if (!scratch) {
          scratch = document.createElement("canvas");
          scratch.width = THUMBNAIL_WIDTH;
          scratch.height = THUMBNAIL_HEIGHT;
        }
        dataUrl = captureFrame(canvas, scratch);
      } catch (error) {
        console.error("[THUMBNAIL] Frame capture failed:", error);
        return;
      }
      console.log(`[THUMBNAIL] Captured frame at ${seconds(t)}s (${dataUrl.length} bytes)`);
      const frame = { timestamp: t, dataUrl };
      const { kept, discarded } = keepSecondHalf([...frames.current, frame], t);
      frames.current = kept;
      if (discarded > 0) {
        console.log(
          `[THUMBNAIL] Discarded ${discarded} frame(s) before midpoint (${seconds(t / 2)}s)`,
        );
      }
      const first = seconds(kept[0]!.timestamp);
      console.log(`[THUMBNAIL] Keeping ${kept.length} frames (from ${first}s to ${seconds(t)}s)`);
    }, THUMBNAIL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [isRecording, canvasRef]);

  const pickThumbnail = useCallback(() => {
    clearTimeout(pickTimer.current);
    pickTimer.current = undefined;
    const kept = frames.current;
    const choice = pickMiddleFrame(kept);
    if (!choice) {
      console.log("[RECORDING_WORKFLOW] Frames already processed or recording too short");
      return;
    }
    const { frame, middle, distance } = choice;
    const [first, last] = [kept[0]!, kept.at(-1)!].map((entry) => seconds(entry.timestamp));
    console.log(`[THUMBNAIL] Processing ${kept.length} frames from ${first}s to ${last}s`);
    console.log(`[THUMBNAIL] Looking for middle frame at ${seconds(middle)}s`);
    console.log(
      `[THUMBNAIL] Selected middle frame at ${seconds(frame.timestamp)}s ` +
        `(middle: ${seconds(middle)}s, accuracy: ±${seconds(distance)}s)`,
    );
    console.log(`[THUMBNAIL] Total frames kept: ${kept.length}`);
    frames.current = [];
    thumbnail.current = frame.dataUrl;
    setThumbnailUrl(frame.dataUrl);
  }, []);

  const forgetPreview = useCallback(() => {
    if (previewUrl.current) URL.revokeObjectURL(previewUrl.current);
    previewUrl.current = null;
  }, []);

  // The file is in: discard it when cancelled, else ask for the exercise, once per take.
  useEffect(() => {
    if (!recordedBlob) {
      // Discarded without filing: its object URL would keep the whole file in memory.
      arrivedBlob.current = null;
      filingBlob.current = null;
      forgetPreview();
      return;
    }
    if (isRecording) return;
    if (recordingCancelled) {
      console.log("[RECORDING_WORKFLOW] Recording cancelled, clearing blob...");
      clearTimeout(pickTimer.current);
      pickTimer.current = undefined;
      clearRecording();
      frames.current = [];
      setThumbnailUrl("");
      thumbnail.current = "";
      forgetPreview();
      setRecordingCancelled(false);
      return;
    }
    if (arrivedBlob.current === recordedBlob) return;
    arrivedBlob.current = recordedBlob;

    if (isAnalyticsEnabled() && !stoppedEventSent.current) {
      stoppedEventSent.current = true;
      const durationSeconds = Math.round(latest.current.recordingDuration);
      void performanceProperties().then((figures) =>
        captureEvent("recording_stopped", { duration_seconds: durationSeconds, ...figures }),
      );
    }
    forgetPreview();
    previewUrl.current = URL.createObjectURL(recordedBlob);
    console.log("[RECORDING_WORKFLOW] Blob URL created and ready!");
    if (chooserOpen.current) {
      console.log("[RECORDING_WORKFLOW] Modal already open, skipping");
    } else {
      console.log("[RECORDING_WORKFLOW] Opening exercise selection modal...");
      chooserOpen.current = true;
      setShowExerciseModal(true);
    }
    clearTimeout(pickTimer.current);
    pickTimer.current = setTimeout(pickThumbnail, THUMBNAIL_PICK_DELAY_MS);
  }, [recordedBlob, isRecording, recordingCancelled, clearRecording, forgetPreview, pickThumbnail]);

  useEffect(
    () => () => {
      clearTimeout(pickTimer.current);
      forgetPreview();
    },
    [forgetPreview],
  );

  const handleExerciseSelect = useCallback(
    async (exercise: Pick<Exercise, "id" | "name">) => {
      setSelectedExercise(exercise);
      setShowExerciseModal(false);
      const { recordedBlob: blob, recordingStartTime, existingFilenames = NO_FILENAMES } =
        latest.current;
      if (!blob) {
        console.error("[RECORDING_WORKFLOW] No recorded blob to save");
        return;
      }
      if (filingBlob.current === blob) return;
      filingBlob.current = blob;
      // Chosen before the pick was due: the thumbnail is picked now rather than lost.
      if (pickTimer.current !== undefined) pickThumbnail();

      const start = recordingStartTime ?? new Date();
      const taken = new Set([...existingFilenames, ...filedNames.current]);
      const filename = uniqueFilename(
        (copy) => generateFilename(exercise.name, start, blob, slugify, copy),
        (name) => taken.has(name),
      );
      console.log("[RECORDING_WORKFLOW] Saving video metadata...");
      let videoId: string;
      try {
        videoId = await saveVideoMetadata({
          exerciseId: exercise.id,
          filename,
          bookmarkedForPhysio: false,
          markedForExport: false,
          timestamp: start.getTime(),
          duration: latest.current.recordingDuration,
        });
      } catch (error) {
        console.error("[RECORDING_WORKFLOW] Failed to save video metadata:", error);
        toast.error("Failed to save video");
        // The take is still in memory: the chooser comes back for another try, and closing it
        // discards the take.
        filingBlob.current = null;
        setShowExerciseModal(true);
        return;
      }
      filedNames.current.add(filename);
      console.log("[RECORDING_WORKFLOW] Metadata saved, ID:", videoId);
      // Only once the row exists: a second choice of the same take, or a try again after a
      // refused row, would otherwise count one take twice.
      markAsUsed(exercise.id).catch((error: unknown) =>
        console.error("[RECORDING_WORKFLOW] Failed to mark exercise as used:", error),
      );

      const videoUrl = previewUrl.current ?? URL.createObjectURL(blob);
      // The filed take's from here on: kept while its upload runs or a page shows it.
      previewUrl.current = null;
      takeFiles.adopt(videoId, videoUrl);
      onPreviewOpen(videoId, {
        videoUrl,
        exerciseName: exercise.name,
        exerciseId: exercise.id,
        isBookmarkedForPhysio: false,
        isMarkedForExport: false,
      });
      saveVideoFile(videoId, blob, thumbnail.current || "").then(
        () => {
          takeFiles.endUpload(videoId, "saved");
          console.log("[RECORDING_WORKFLOW] Video file saved in background");
        },
        (error: unknown) => {
          takeFiles.endUpload(videoId, "failed");
          console.error("[RECORDING_WORKFLOW] Background save failed:", error);
          toast.error("Failed to save recording. Please record again.");
        },
      );
      clearRecording();
    },
    [
      markAsUsed,
      pickThumbnail,
      slugify,
      saveVideoMetadata,
      onPreviewOpen,
      saveVideoFile,
      clearRecording,
      takeFiles,
    ],
  );

  return {
    handleRecordClick,
    handleExerciseSelect,
    recordingCancelled,
    setRecordingCancelled,
    thumbnailUrl,
    setThumbnailUrl,
    selectedExercise,
    showExerciseModal,
    setShowExerciseModal,
  };
}
