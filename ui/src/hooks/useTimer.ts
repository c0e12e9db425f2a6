import { useCallback, useEffect, useState } from "react";

export interface Timer {
  seconds: number;
  /** "HH:MM:SS". */
  formattedTime: string;
  reset: () => void;
}

/**
 * Whole seconds counted while `active`; the first second lands 1 s after it turns active. When it
 * turns inactive the count stays until `reset`.
 */
export function useTimer(active: boolean): Timer {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setSeconds((value) => value + 1), 1_000);
    return () => clearInterval(timer);
  }, [active]);
  const reset = useCallback(() => setSeconds(0), []);
  return { seconds, formattedTime: formatClock(seconds), reset };
}

/** "HH:MM:SS", hours not wrapped (100 hours read 100:00:00). */
export function formatClock(totalSeconds: number): string {
  const two = (value: number) => String(value).padStart(2, "0");
  const hours = Math.floor(totalSeconds / 3600);
  const minutes = Math.floor((totalSeconds % 3600) / 60);
  return `${two(hours)}:${two(minutes)}:${two(totalSeconds % 60)}`;
}
