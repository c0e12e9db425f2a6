import { useEffect, useState } from "react";

export const PAIRING_HINT_DELAY_MS = 15_000;

/**
 * True once the phone's session has been started for a while without any picture arriving;
 * false again as soon as either changes.
 */
export function usePairingHint(sessionStarted: boolean, anyCameraConnected: boolean): boolean {
  const [shown, setShown] = useState(false);
  const waiting = sessionStarted && !anyCameraConnected;
  useEffect(() => {
    setShown(false);
    if (!waiting) return;
    const timer = setTimeout(() => setShown(true), PAIRING_HINT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [waiting]);
  return shown && waiting;
}
