// The machine's and the app's load, sampled while the caller is mounted. A failed sample gives
// null, so whoever shows the figures hides them rather than showing stale ones.
import { useEffect, useState } from "react";
import {
  getSystemPerformance,
  SYSTEM_PERFORMANCE_FIELDS,
  type SystemPerformance,
} from "../lib/systemPerformance";

export const SYSTEM_SAMPLE_INTERVAL_MS = 2_000;

// An answer missing a figure cannot be shown as the others are.
function complete(sample: Partial<SystemPerformance> | null): SystemPerformance | null {
  if (!sample) return null;
  return SYSTEM_PERFORMANCE_FIELDS.every((field) => typeof sample[field] === "number")
    ? (sample as SystemPerformance)
    : null;
}

export function useSystemPerformanceSample(): SystemPerformance | null {
  const [sample, setSample] = useState<SystemPerformance | null>(null);
  useEffect(() => {
    let stopped = false;
    let started = 0;
    let applied = 0;
    const take = async () => {
      const sequence = ++started;
      const answer = complete(await getSystemPerformance().catch(() => null));
      if (stopped || sequence < applied) return;
      applied = sequence;
      setSample(answer);
    };
    void take();
    const timer = setInterval(() => void take(), SYSTEM_SAMPLE_INTERVAL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);
  return sample;
}
