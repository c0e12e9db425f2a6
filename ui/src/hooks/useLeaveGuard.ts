import { useEffect } from "react";

/**
 * While `active`, closing the window (or anything else that would unload the page) asks first:
 * the browser shows its own question, and staying keeps the page as it was.
 */
export function useLeaveGuard(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const ask = (event: BeforeUnloadEvent) => event.preventDefault();
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, [active]);
}
