// The run's pairing session: created at mount, kept alive every ten minutes, replaced when the
// service has forgotten it. A creation that fails is tried again (2 s, 4 s, 8 s, then every
// minute) so that a service that was briefly away at start does not leave the app unpaired. The
// user is told once per outage, and the log hears of it at most once a minute.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { SIGNALING_CONFIG } from "../config/signalingConfig";
import { getLogger } from "../lib/logger";
import {
  INITIAL_RETRY_DELAY_MS,
  KEEPALIVE_INTERVAL_MS,
  MAX_RETRIES,
  requestSession,
  sendKeepAlive,
} from "../lib/signaling/sessionApi";

const logger = getLogger("SIGNALING");

export const CREATE_RETRY_INTERVAL_MS = 60_000;
const CONNECT_FAILED_TOAST = "signaling-connect-failed";

/** The wait before creation attempt number `failures` + 1 after that many failures in a row. */
export function createRetryDelayMs(failures: number): number {
  return failures <= MAX_RETRIES
    ? INITIAL_RETRY_DELAY_MS * 2 ** (failures - 1)
    : CREATE_RETRY_INTERVAL_MS;
}

export interface ServerManagement {
  qrUrl: string;
  sessionCode: string;
  sessionSecret: string;
}

export function pairingUrl(code: string): string {
  return `${SIGNALING_CONFIG.connectUrl}/${code}`;
}

export function useServerManagement(): ServerManagement {
  const [state, setState] = useState<ServerManagement>({
    qrUrl: "",
    sessionCode: "",
    sessionSecret: "",
  });
  const current = useRef<{ code: string; secret: string } | null>(null);

  useEffect(() => {
    let active = true;
    let retryTimer: ReturnType<typeof setTimeout> | undefined;
    let failures = 0;
    let failureLoggedAt = -Infinity;

    const createSession = async () => {
      clearTimeout(retryTimer);
      retryTimer = undefined;
      try {
        const session = await requestSession();
        if (!active) return;
        failures = 0;
        failureLoggedAt = -Infinity;
        current.current = { code: session.code, secret: session.secret };
        setState({
          qrUrl: pairingUrl(session.code),
          sessionCode: session.code,
          sessionSecret: session.secret,
        });
        toast.dismiss(CONNECT_FAILED_TOAST);
        console.log("[SESSION] Created session:", session.code);
      } catch (error) {
        if (!active) return;
        const now = Date.now();
        if (now - failureLoggedAt >= CREATE_RETRY_INTERVAL_MS) {
          failureLoggedAt = now;
          logger.error("Failed to create signaling session", {
            error,
            apiUrl: SIGNALING_CONFIG.apiUrl,
          });
        }
        // The notice would come back after every retry once it has timed out; it is shown again
        // only after a session has been made in between.
        if (failures === 0) {
          toast.error("Failed to connect to signaling server", { id: CONNECT_FAILED_TOAST });
        }
        failures += 1;
        if (retryTimer === undefined) {
          retryTimer = setTimeout(() => void createSession(), createRetryDelayMs(failures));
        }
      }
    };

    const keepAlive = async () => {
      const session = current.current;
      if (!session) return;
      let status: number;
      try {
        status = await sendKeepAlive(session.code, session.secret);
      } catch {
        return;
      }
      if (status !== 404 || !active) return;
      logger.info("Session expired, creating new session");
      await createSession();
    };

    // Deferred, so a mount that is undone at once (StrictMode) sends nothing.
    const startTimer = setTimeout(() => void createSession(), 0);
    const keepAliveTimer = setInterval(() => void keepAlive(), KEEPALIVE_INTERVAL_MS);
    return () => {
      active = false;
      clearTimeout(startTimer);
      clearTimeout(retryTimer);
      clearInterval(keepAliveTimer);
    };
  }, []);

  return state;
}
