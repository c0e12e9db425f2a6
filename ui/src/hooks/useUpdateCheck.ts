// The settings page's own update check: it only tells whether a newer version exists; the
// start-up card offers it at the next start.
import { useCallback, useState } from "react";
import { getLogger } from "../lib/logger";
import { errorText } from "../lib/nativeBridge";
import { checkForUpdate } from "../lib/updater";

export type UpdateCheckStatus = "idle" | "checking" | "available" | "up-to-date" | "error";

export interface UpdateCheck {
  status: UpdateCheckStatus;
  /** The offered version while the status is "available". */
  version: string | null;
  check(): Promise<void>;
}

const logger = getLogger("SETTINGS");

export function useUpdateCheck(): UpdateCheck {
  const [status, setStatus] = useState<UpdateCheckStatus>("idle");
  const [version, setVersion] = useState<string | null>(null);

  const check = useCallback(async () => {
    setStatus("checking");
    setVersion(null);
    try {
      const update = await checkForUpdate();
      setVersion(update?.version ?? null);
      setStatus(update ? "available" : "up-to-date");
    } catch (reason) {
      // The page tells the user; a build without an update key ends here on every press.
      logger.warn("Update check failed", { error: errorText(reason) });
      setStatus("error");
    }
  }, []);

  return { status, version, check };
}
