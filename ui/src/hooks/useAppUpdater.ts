// The start-up update flow: one check per run, and on the user's word a download with progress,
// the install and a restart into the new version. A failed download is tried again twice, after
// growing waits, before the card gives up.
import { useCallback, useEffect, useRef, useState } from "react";
import { getLogger } from "../lib/logger";
import { errorText } from "../lib/nativeBridge";
import {
  buildChecksForUpdates,
  checkForUpdate,
  relaunchApp,
  UPDATES_NOT_CHECKED,
  type AppUpdate,
  type UpdateDownloadEvent,
} from "../lib/updater";

export type UpdateState = "idle" | "downloading";

export interface UseAppUpdaterReturn {
  updateAvailable: boolean;
  updateInfo: AppUpdate | null;
  updateState: UpdateState;
  /** 0 to 100. */
  downloadProgress: number;
  error: string | null;
  installUpdate(): Promise<void>;
  /** Hides the card until the next start. */
  dismissUpdate(): void;
}

export const INSTALL_FAILED = "Failed to install update. Please restart manually.";

const logger = getLogger("APP_UPDATER");

const ATTEMPTS = 3;
/** The wait after the first and after the second failed attempt. */
const RETRY_WAITS_MS = [2_000, 4_000] as const;

const wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

/** Turns the download's events into a percentage; a fresh one per attempt. */
function progressCounter(report: (percent: number) => void) {
  let length: number | undefined;
  let received = 0;
  return (event: UpdateDownloadEvent) => {
    switch (event.event) {
      case "Started":
        // Without a length (or with a useless one) the bar waits for "Finished".
        length = event.data?.contentLength || undefined;
        break;
      case "Progress":
        received += event.data.chunkLength;
        if (length !== undefined) report(Math.min(100, Math.round((received / length) * 100)));
        break;
      case "Finished":
        report(100);
        break;
    }
  };
}

export function useAppUpdater(): UseAppUpdaterReturn {
  const [updateInfo, setUpdateInfo] = useState<AppUpdate | null>(null);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [updateState, setUpdateState] = useState<UpdateState>("idle");
  const [downloadProgress, setDownloadProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const installing = useRef(false);

  // Once per run, also under StrictMode's second mount of the same instance.
  const checked = useRef(false);
  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    if (!buildChecksForUpdates()) {
      logger.info(UPDATES_NOT_CHECKED);
      return;
    }
    logger.info("Checking for updates...");
    checkForUpdate().then(
      (update) => {
        if (!update) {
          logger.info("No updates available");
          return;
        }
        logger.info("Update available", {
          version: update.version,
          currentVersion: update.currentVersion,
        });
        setUpdateInfo(update);
        setUpdateAvailable(true);
      },
      (reason: unknown) => {
        logger.error("Failed to check for updates", { error: reason, rawError: errorText(reason) });
      },
    );
  }, []);

  const installUpdate = useCallback(async () => {
    if (!updateInfo || installing.current) return;
    installing.current = true;
    try {
      for (let attempt = 1; attempt <= ATTEMPTS; attempt++) {
        setUpdateState("downloading");
        setDownloadProgress(0);
        setError(null);
        logger.info(
          attempt === 1
            ? "Downloading update..."
            : `Retrying download (attempt ${attempt}/${ATTEMPTS})...`,
        );
        try {
          await updateInfo.download(progressCounter(setDownloadProgress));
          logger.info("Download complete, installing and relaunching...");
          await updateInfo.install();
          await relaunchApp();
          return;
        } catch (reason) {
          const waitMs = RETRY_WAITS_MS[attempt - 1];
          if (waitMs !== undefined) {
            logger.info(`Download failed, retrying in ${waitMs / 1000}s...`);
            await wait(waitMs);
            continue;
          }
          logger.error("Failed to download/install update", {
            error: reason,
            rawError: errorText(reason),
          });
          setError(INSTALL_FAILED);
          setUpdateState("idle");
        }
      }
    } finally {
      installing.current = false;
    }
  }, [updateInfo]);

  const dismissUpdate = useCallback(() => setUpdateAvailable(false), []);

  return {
    updateAvailable,
    updateInfo,
    updateState,
    downloadProgress,
    error,
    installUpdate,
    dismissUpdate,
  };
}
