import { useEffect, useState } from "react";

/** Whole seconds counted while `running`; the first second lands 1 s after it starts running. */
export function useTimer(running: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setSeconds((value) => value + 1), 1_000);
    return () => clearInterval(timer);
  }, [running]);
  return seconds;
}

/** "HH:MM:SS", hours not wrapped (100 hours read 100:00:00). */
export function formatClock(totalSeconds: number): string {
  const two = (value: number) => String(value).padStart(2, "0");
  const hours = Math.floor(totalSeconds / 3600);
  const minutes = Math.floor((totalSeconds % 3600) / 60);
  return `${two(hours)}:${two(minutes)}:${two(totalSeconds % 60)}`;
}
