// The batch export under way. The core runs one export at a time and cannot stop one once it has
// started, so the run is followed here rather than inside a screen: closing the export dialog, or
// leaving the library, must not lose the archive the user chose a place for. The export dialog
// shows the run while it is open; otherwise the outcome is told in a toast.
import { toast } from "sonner";
import type { ExportProgress, VideoExportData } from "../utils/batchExport";
import { formatVideoCount } from "../utils/videoGrouping";
import { captureEvent } from "./analytics";
import { getLogger } from "./logger";
import { asError, errorText, listen, type UnlistenFn } from "./nativeBridge";
import { invoke } from "./nativeInvoke";

export const exportLogger = getLogger("BATCH_EXPORT");

export type ExportRunStatus = "exporting" | "complete" | "failed";

export interface ExportRun {
  id: number;
  /** The path the user chose in the save dialog. */
  destination: string;
  videoCount: number;
  status: ExportRunStatus;
  /** The last "export-progress" payload, none before the first. */
  progress: ExportProgress | null;
  error: string | null;
}

export interface ExportRunRequest {
  videos: VideoExportData[];
  markdownContent: string;
  destination: string;
  /** Clears the export marks; called once the archive is at its destination. */
  clearMarks(): Promise<unknown>;
}

let current: ExportRun | null = null;
let lastId = 0;
let dialogOpen = false;
const subscribers = new Set<() => void>();

function publish(next: ExportRun | null): void {
  current = next;
  for (const subscriber of subscribers) subscriber();
}

export function subscribeExportRun(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => void subscribers.delete(subscriber);
}

export function getExportRun(): ExportRun | null {
  return current;
}

/** Shows the archive in the file manager; a failure is only logged (by the command wrapper). */
export function revealExportedFile(path: string): void {
  invoke("reveal_file_in_finder", { filePath: path }).catch(() => {});
}

/**
 * The export dialog opens or closes. Opening forgets a finished run, so the dialog starts from
 * the review again; closing while the export goes on says so, and where the archive will go.
 */
export function setExportDialogOpen(open: boolean): void {
  if (open && current && current.status !== "exporting") publish(null);
  if (!open && dialogOpen && current?.status === "exporting") {
    toast.info("Export continues in the background", {
      description: `The archive will be saved to ${current.destination} when it is ready.`,
    });
  }
  dialogOpen = open;
}

// Without the dialog on screen, a toast is the only way the user learns how the export ended.
function tellOutcome(run: ExportRun): void {
  if (dialogOpen) return;
  if (run.status === "complete") {
    toast.success("Export saved", {
      description: `${formatVideoCount(run.videoCount)} exported to ${run.destination}`,
      action: { label: "Show in Finder", onClick: () => revealExportedFile(run.destination) },
    });
  } else if (run.status === "failed") {
    toast.error("Export failed", { description: run.error ?? "Export failed" });
  }
}

/**
 * Starts the native export without waiting for it and follows it to its end: the archive is
 * copied to `destination`, and only then are the marks cleared, so a failed copy leaves the
 * selection for another try. False, and nothing started, while another run is under way: the
 * core would refuse it, and following it would lose track of the first.
 */
export function startExportRun(request: ExportRunRequest): boolean {
  if (current?.status === "exporting") return false;
  const id = ++lastId;
  publish({
    id,
    destination: request.destination,
    videoCount: request.videos.length,
    status: "exporting",
    progress: null,
    error: null,
  });
  void follow(id, request);
  return true;
}

async function follow(id: number, request: ExportRunRequest): Promise<void> {
  const videoCount = request.videos.length;
  const update = (changes: Partial<ExportRun>) => {
    if (current?.id === id) publish({ ...current, ...changes });
  };
  const finish = (changes: Pick<ExportRun, "status" | "error">) => {
    if (current?.id !== id) return;
    update(changes);
    tellOutcome(current);
  };
  // Set once the outcome is decided: by the completion (its event or the command's answer,
  // whichever arrives first, since they travel apart) or by the command's refusal.
  let settled = false;

  const complete = async (zipPath: string, total: number) => {
    if (settled) return;
    settled = true;
    captureEvent("export_completed", { video_count: total });
    try {
      await invoke("copy_file", { sourcePath: zipPath, destinationPath: request.destination });
    } catch (reason) {
      exportLogger.error("Failed to save exported file", { error: asError(reason) });
      finish({ status: "failed", error: `Failed to save file: ${errorText(reason)}` });
      return;
    }
    void request.clearMarks().catch(() => {});
    finish({ status: "complete", error: null });
  };

  let unlisten: UnlistenFn | null = null;
  try {
    // Listening first, so that not even the opening event is missed.
    unlisten = await listen<ExportProgress>("export-progress", ({ payload }) => {
      if (settled) return;
      update({ progress: payload });
      if (payload.status === "completed" && payload.zip_path) {
        void complete(payload.zip_path, payload.total_videos);
      } else if (payload.status === "failed") {
        // The command's own refusal follows with the cause alone and replaces this text.
        update({ status: "failed", error: payload.error_message || "Export failed" });
      }
    });
  } catch {
    // Without events the command's answer still tells the outcome; only the progress is lost.
  }

  try {
    const zipPath = await invoke<string>("start_batch_export", {
      videos: request.videos,
      markdownContent: request.markdownContent,
    }).catch((reason: unknown) => {
      if (!settled) {
        settled = true;
        exportLogger.error("Failed to start batch export", { error: asError(reason), videoCount });
        finish({ status: "failed", error: errorText(reason) || "Failed to start export" });
      }
      return null;
    });
    if (zipPath !== null) await complete(zipPath, videoCount);
  } finally {
    unlisten?.();
  }
}
