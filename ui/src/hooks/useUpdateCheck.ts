// The settings page's own update check: it only tells whether a newer version exists; the
// start-up card offers it at the next start.
import { useCallback, useState } from "react";
import { getLogger } from "../lib/logger";
import { errorText } from "../lib/nativeBridge";
import { buildChecksForUpdates, checkForUpdate } from "../lib/updater";

export type UpdateCheckStatus = "idle" | "checking" | "available" | "up-to-date" | "error";

export interface UpdateCheck {
  /** False in a build that cannot check (no feed or no key); `check` then does nothing. */
  supported: boolean;
  status: UpdateCheckStatus;
  /** The offered version while the status is "available". */
  version: string | null;
  check(): Promise<void>;
}

const logger = getLogger("SETTINGS");

export function useUpdateCheck(): UpdateCheck {
  const supported = buildChecksForUpdates();
  const [status, setStatus] = useState<UpdateCheckStatus>("idle");
  const [version, setVersion] = useState<string | null>(null);

  const check = useCallback(async () => {
    if (!supported) return;
    setStatus("checking");
    setVersion(null);
    try {
      const update = await checkForUpdate();
      setVersion(update?.version ?? null);
      setStatus(update ? "available" : "up-to-date");
    } catch (reason) {
      logger.warn("Update check failed", { error: errorText(reason) });
      setStatus("error");
    }
  }, [supported]);

  return { supported, status, version, check };
}
