// The card that offers a newer version in the bottom-left corner, with the download's progress.
import { Gift } from "lucide-react";
import type { UpdateState } from "../hooks/useAppUpdater";
import type { AppUpdate } from "../lib/updater";
import { Button } from "./ui/Button";
import { Progress } from "./ui/Progress";

export interface UpdateOverlayProps {
  updateInfo: AppUpdate | null;
  onInstall(): void;
  onDismiss(): void;
  updateState: UpdateState;
  downloadProgress: number;
  error: string | null;
}

export function UpdateOverlay({
  updateInfo,
  onInstall,
  onDismiss,
  updateState,
  downloadProgress,
  error,
}: UpdateOverlayProps) {
  if (!updateInfo) return null;
  const downloading = updateState === "downloading";
  return (
    <div
      role="status"
      aria-label="Application update"
      className="fixed bottom-4 left-4 z-40 animate-in fade-in slide-in-from-bottom duration-500"
    >
      <div
        className={
          "flex w-[475px] items-center gap-3 rounded-lg border bg-card px-4 py-3 " +
          "text-card-foreground shadow-lg"
        }
      >
        <Gift className="size-5 shrink-0 text-primary" aria-hidden />
        <div className="min-w-0 flex-1">
          {downloading ? (
            <Progress value={downloadProgress} aria-label="Download progress" />
          ) : (
            <p className="truncate text-sm font-medium">New update available</p>
          )}
        </div>
        {error ? (
          <span className="shrink-0 text-sm font-medium text-destructive">Failed</span>
        ) : (
          <div className="flex shrink-0 items-center gap-2">
            <Button variant="ghost" size="sm" disabled={downloading} onClick={onDismiss}>
              Later
            </Button>
            <Button size="sm" disabled={downloading} onClick={onInstall}>
              Install Now
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}
