// The export dialog: the marked takes to review, then the archive's progress and its outcome.
import { lazy, Suspense, type ReactNode } from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { AlertCircle, Box, HardDrive, Mail, X } from "lucide-react";
import { useBackdropReveal } from "../hooks/useBackdropReveal";
import { useElementHeight } from "../hooks/useElementHeight";
import { useExportDialog, type ExportDestination } from "../hooks/useExportDialog";
import { NO_CAPTURE_CLASS } from "../lib/analytics";
import type { Video } from "../lib/records";
import { cn } from "../lib/utils";
import type { ExportProgress } from "../lib/exportRun";
import { isTrimmed, shownDuration } from "../utils/batchExport";
import { formatClock } from "../utils/videoCardText";
import { formatVideoCount } from "../utils/videoCount";
import { Button } from "./ui/Button";
import {
  Dialog,
  DialogClose,
  DialogDescription,
  DialogOverlay,
  DialogPortal,
  DialogTitle,
} from "./ui/Dialog";
import { Progress } from "./ui/Progress";

// The animation engine is large and only the last step needs it.
const SuccessAnimation = lazy(() =>
  import("lottie-react").then(({ LottieLight }) => ({
    default: () => (
      <LottieLight src="/animations/success.json" autoplay loop={false} className="size-20" />
    ),
  })),
);

export interface ExportModalProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

const DESTINATIONS: Array<{ destination: ExportDestination; label: string; icon: ReactNode }> = [
  { destination: "google_drive", label: "Google Drive", icon: <HardDrive /> },
  { destination: "dropbox", label: "Dropbox", icon: <Box /> },
  { destination: "email_physio", label: "Email", icon: <Mail /> },
];

function Thumbnail({
  video,
  onOpen,
  onRemove,
}: {
  video: Video;
  onOpen(): void;
  onRemove(): void;
}) {
  return (
    <div
      className="group relative aspect-square overflow-hidden rounded-md bg-muted"
      data-export-video={video.id}
    >
      <button
        type="button"
        className="flex size-full cursor-pointer items-center justify-center"
        aria-label="Open video"
        onClick={onOpen}
      >
        {video.thumbnailDataUrl ? (
          <img
            src={video.thumbnailDataUrl}
            alt="Video thumbnail"
            className={cn("size-full object-cover", NO_CAPTURE_CLASS)}
          />
        ) : (
          <span aria-hidden className="size-1.5 rounded-full bg-muted-foreground" />
        )}
      </button>
      {video.duration > 0 && (
        <span
          className={cn(
            "pointer-events-none absolute bottom-1 left-1 rounded bg-black/75 px-1",
            "text-[10px] font-medium text-white",
          )}
        >
          {formatClock(shownDuration(video))}
        </span>
      )}
      {isTrimmed(video) && (
        <span
          aria-label="Trimmed"
          className="absolute bottom-1.5 right-1.5 size-2 rounded-full bg-trim-timeline"
        />
      )}
      <button
        type="button"
        aria-label="Remove from export"
        className={cn(
          "absolute right-1 top-1 flex size-5 cursor-pointer items-center justify-center",
          "rounded-full bg-black/75 text-white opacity-0 transition-opacity",
          "group-hover:opacity-100 focus:opacity-100",
        )}
        onClick={(event) => {
          event.stopPropagation();
          onRemove();
        }}
      >
        <X className="size-3" />
      </button>
    </div>
  );
}

function ExportingView({ progress }: { progress: ExportProgress | null }) {
  return (
    <div className="flex flex-col gap-2" data-testid="export-progress">
      <div className="flex items-center justify-between text-sm">
        <span>Exporting...</span>
        {progress && (
          <span className="text-muted-foreground" data-testid="export-progress-count">
            {progress.current_video_index} of {progress.total_videos}
          </span>
        )}
      </div>
      <Progress
        value={progress?.overall_progress ?? 0}
        className="h-[10px] bg-muted"
        indicatorClassName="bg-recording"
        aria-label="Export progress"
      />
    </div>
  );
}

export function ExportModal({ open, onOpenChange }: ExportModalProps) {
  const state = useExportDialog(open, onOpenChange);
  const backdropShown = useBackdropReveal(open);
  const [contentRef, contentHeight] = useElementHeight();
  const { videos, phase, error } = state;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogPortal>
        <DialogOverlay
          className={cn(
            "bg-black/50 transition-[opacity,backdrop-filter] duration-200",
            "data-[state=open]:animate-none data-[state=closed]:animate-none",
            backdropShown ? "opacity-100 backdrop-blur-xl" : "opacity-0 backdrop-blur-none",
          )}
        />
        <DialogPrimitive.Content
          className={cn(
            "fixed left-1/2 top-1/2 z-50 w-[480px] max-h-[85vh] -translate-x-1/2 -translate-y-1/2",
            "overflow-hidden rounded-xl border bg-background shadow-2xl outline-none",
            "transition-[height] duration-300 ease-in-out",
          )}
          style={contentHeight === null ? undefined : { height: contentHeight }}
          data-testid="export-dialog"
          data-phase={state.loading ? "loading" : phase}
        >
          <DialogTitle className="sr-only">Export Videos</DialogTitle>
          <DialogDescription className="sr-only">
            Choose where to export your marked videos
          </DialogDescription>
          <div ref={contentRef} className="relative flex flex-col gap-4 p-5">
            <DialogClose
              className={cn(
                "absolute right-4 top-4 cursor-pointer rounded-sm opacity-70 transition-opacity",
                "hover:opacity-100",
              )}
            >
              <X className="size-4" />
              <span className="sr-only">Close</span>
            </DialogClose>

            {state.loading ? (
              <div className="flex justify-center py-10" role="status" aria-label="Loading">
                <span
                  className={cn(
                    "size-6 animate-spin rounded-full border-2 border-muted",
                    "border-t-foreground",
                  )}
                />
              </div>
            ) : (
              <>
                <div className="flex items-baseline gap-2 pr-6">
                  <h2 className="text-lg font-semibold">Export</h2>
                  <span className="text-sm text-muted-foreground">
                    {formatVideoCount(videos.length)}
                  </span>
                </div>

                {error && (
                  <div
                    role="alert"
                    className={cn(
                      "flex items-start gap-2 rounded-md border border-destructive/40",
                      "bg-destructive/10 px-3 py-2 text-xs text-destructive",
                    )}
                  >
                    <AlertCircle className="mt-px size-3.5 shrink-0" />
                    <span className="break-words">{error}</span>
                  </div>
                )}

                {phase === "idle" && (
                  <>
                    <div
                      className="scrollbar-thin grid max-h-[40vh] grid-cols-5 gap-2 overflow-y-auto"
                      data-testid="export-videos"
                    >
                      {videos.map((video) => (
                        <Thumbnail
                          key={video.id}
                          video={video}
                          onOpen={() => state.handleVideoClick(video)}
                          onRemove={() => void state.handleRemove(video)}
                        />
                      ))}
                    </div>
                    <Button
                      className="w-full"
                      disabled={state.choosing}
                      onClick={() => void state.handleExportLocal()}
                    >
                      Save to Folder
                    </Button>
                    <div className="grid grid-cols-3 gap-2">
                      {DESTINATIONS.map(({ destination, label, icon }) => (
                        <Button
                          key={destination}
                          variant="outline"
                          size="sm"
                          onClick={() => state.handleDestinationClick(destination)}
                        >
                          {icon}
                          {label}
                        </Button>
                      ))}
                    </div>
                  </>
                )}

                {phase === "exporting" && <ExportingView progress={state.progress} />}

                {phase === "complete" && (
                  <div className="flex flex-col items-center gap-3" data-testid="export-complete">
                    <Suspense fallback={<div className="size-20" />}>
                      <SuccessAnimation />
                    </Suspense>
                    <p className="text-sm">{formatVideoCount(state.exportedCount)} exported</p>
                    <div className="grid w-full grid-cols-2 gap-2">
                      <Button variant="outline" onClick={() => onOpenChange(false)}>
                        Close
                      </Button>
                      <Button onClick={state.handleViewInFinder}>Show in Finder</Button>
                    </div>
                  </div>
                )}
              </>
            )}
          </div>
        </DialogPrimitive.Content>
      </DialogPortal>
    </Dialog>
  );
}
