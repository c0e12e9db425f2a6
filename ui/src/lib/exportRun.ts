// One batch export followed from its start to its outcome: the native export, its progress
// events, the copy to the place the user chose and the clearing of the marks. What the run looks
// like on screen, and who hears of its outcome, belongs to the one who holds it
// (hooks/useExportRun).
import { captureEvent } from "./analytics";
import { getLogger } from "./logger";
import { asError, errorText, listen, type UnlistenFn } from "./nativeBridge";
import { invoke } from "./nativeInvoke";

export const exportLogger = getLogger("BATCH_EXPORT");

/** One take of a `start_batch_export` request, in the core's own keys. */
export interface VideoExportData {
  id: string;
  filename: string;
  exercise_name: string;
  trim_start: number;
  trim_end: number;
  /** Milliseconds since the epoch, a whole number. */
  timestamp: number;
  comment: string | null;
}

/** The payload of the native "export-progress" event. */
export interface ExportProgress {
  status: "processing" | "completed" | "failed";
  current_video_index: number;
  total_videos: number;
  current_video_progress: number;
  overall_progress: number;
  error_message: string | null;
  zip_path: string | null;
}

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

export type ExportRunChanges = Partial<Pick<ExportRun, "status" | "progress" | "error">>;

/** What a followed export tells its holder: each change as it comes, and its outcome once. */
export interface ExportRunReport {
  update(changes: ExportRunChanges): void;
  finish(outcome: Pick<ExportRun, "status" | "error">): void;
}

/** Shows the archive in the file manager; a failure is only logged (by the command wrapper). */
export function revealExportedFile(path: string): void {
  invoke("reveal_file_in_finder", { filePath: path }).catch(() => {});
}

/**
 * Starts the native export and follows it to its end: the archive is copied to the request's
 * destination, and only then are the marks cleared, so a failed copy leaves the selection for
 * another try. Resolves once the command has answered; it never rejects.
 */
export async function followExport(
  request: ExportRunRequest,
  report: ExportRunReport,
): Promise<void> {
  const videoCount = request.videos.length;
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
      report.finish({ status: "failed", error: `Failed to save file: ${errorText(reason)}` });
      return;
    }
    void request.clearMarks().catch(() => {});
    report.finish({ status: "complete", error: null });
  };

  let unlisten: UnlistenFn | null = null;
  try {
    // Listening first, so that not even the opening event is missed.
    unlisten = await listen<ExportProgress>("export-progress", ({ payload }) => {
      if (settled) return;
      report.update({ progress: payload });
      if (payload.status === "completed" && payload.zip_path) {
        void complete(payload.zip_path, payload.total_videos);
      } else if (payload.status === "failed") {
        // The command's own refusal follows with the cause alone and replaces this text.
        report.update({ status: "failed", error: payload.error_message || "Export failed" });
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
        report.finish({ status: "failed", error: errorText(reason) || "Failed to start export" });
      }
      return null;
    });
    if (zipPath !== null) await complete(zipPath, videoCount);
  } finally {
    unlisten?.();
  }
}
