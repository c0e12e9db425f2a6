import { useEffect, useState } from "react";

/**
 * Whether a dialog's backdrop should show its dimmed, blurred state: from two animation frames
 * after opening, so that the transparent state has been painted and the change is animated.
 */
export function useBackdropReveal(open: boolean): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!open) {
      setShown(false);
      return;
    }
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setShown(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [open]);
  return shown;
}
