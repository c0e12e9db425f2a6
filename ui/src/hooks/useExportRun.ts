// The batch export under way. The core runs one export at a time and cannot stop one once it has
// started, so the run is held above the routes (providers/ExportRunProvider) rather than inside
// a screen: closing the export dialog, or leaving the library, must not lose the archive the user
// chose a place for. The export dialog shows the run while it is open; otherwise the outcome is
// told in a toast.
import { useCallback, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import {
  followExport,
  revealExportedFile,
  type ExportRun,
  type ExportRunChanges,
  type ExportRunRequest,
} from "../lib/exportRun";
import { formatVideoCount } from "../utils/videoCount";

export interface ExportRunControl {
  /** The run under way or the last one to end; none before the first or once forgotten. */
  run: ExportRun | null;
  /**
   * Starts the export without waiting for it and follows it to its end. False, and nothing
   * started, while another run is under way: the core would refuse it, and following it would
   * lose track of the first.
   */
  startExportRun(request: ExportRunRequest): boolean;
  /**
   * The export dialog opens or closes. Opening forgets a finished run, so the dialog starts from
   * the review again; closing while the export goes on says so, and where the archive will go.
   */
  setExportDialogOpen(open: boolean): void;
  /** Forgets a failed run, so that its error no longer shows; another try begins with this. */
  clearFailedRun(): void;
}

// Without the dialog on screen, a toast is the only way the user learns how the export ended.
function tellOutcome(run: ExportRun): void {
  if (run.status === "complete") {
    toast.success("Export saved", {
      description: `${formatVideoCount(run.videoCount)} exported to ${run.destination}`,
      action: { label: "Show in Finder", onClick: () => revealExportedFile(run.destination) },
    });
  } else if (run.status === "failed") {
    toast.error("Export failed", { description: run.error ?? "Export failed" });
  }
}

export function useExportRun(): ExportRunControl {
  const [run, setRun] = useState<ExportRun | null>(null);
  // What the run's own callbacks and the dialog's effects read between renders: a second start
  // in the same tick must see the first, and a late event of a forgotten run must find it gone.
  const current = useRef<ExportRun | null>(null);
  const lastId = useRef(0);
  const dialogOpen = useRef(false);

  const publish = useCallback((next: ExportRun | null) => {
    current.current = next;
    setRun(next);
  }, []);

  const setExportDialogOpen = useCallback(
    (open: boolean) => {
      const shown = current.current;
      if (open && shown && shown.status !== "exporting") publish(null);
      if (!open && dialogOpen.current && shown?.status === "exporting") {
        toast.info("Export continues in the background", {
          description: `The archive will be saved to ${shown.destination} when it is ready.`,
        });
      }
      dialogOpen.current = open;
    },
    [publish],
  );

  const clearFailedRun = useCallback(() => {
    if (current.current?.status === "failed") publish(null);
  }, [publish]);

  const startExportRun = useCallback(
    (request: ExportRunRequest) => {
      if (current.current?.status === "exporting") return false;
      const id = ++lastId.current;
      publish({
        id,
        destination: request.destination,
        videoCount: request.videos.length,
        status: "exporting",
        progress: null,
        error: null,
      });
      const update = (changes: ExportRunChanges) => {
        const shown = current.current;
        if (shown?.id === id) publish({ ...shown, ...changes });
      };
      void followExport(request, {
        update,
        finish(outcome) {
          if (current.current?.id !== id) return;
          update(outcome);
          if (!dialogOpen.current) tellOutcome(current.current);
        },
      });
      return true;
    },
    [publish],
  );

  return useMemo(
    () => ({ run, startExportRun, setExportDialogOpen, clearFailedRun }),
    [run, startExportRun, setExportDialogOpen, clearFailedRun],
  );
}
