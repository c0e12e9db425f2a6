// The machine's and the app's load as the native side samples it, attached to a few analytics
// events. A failed sample gives null: the events then go without the figures.
import { invoke } from "./nativeInvoke";

export const SYSTEM_PERFORMANCE_FIELDS = [
  "cpu_percent",
  "memory_percent",
  "memory_used_mb",
  "memory_total_mb",
  "app_cpu_percent",
  "app_memory_mb",
] as const;

export type SystemPerformance = Record<(typeof SYSTEM_PERFORMANCE_FIELDS)[number], number>;

/** The numeric figures of an answer; anything else in it is left behind. */
export function pickSample(answer: unknown): Partial<SystemPerformance> {
  if (typeof answer !== "object" || answer === null) return {};
  const record = answer as Record<string, unknown>;
  const sample: Partial<SystemPerformance> = {};
  for (const field of SYSTEM_PERFORMANCE_FIELDS) {
    if (typeof record[field] === "number") sample[field] = record[field];
  }
  return sample;
}

export async function getSystemPerformance(): Promise<Partial<SystemPerformance> | null> {
  try {
    return pickSample(await invoke("get_system_performance"));
  } catch {
    return null;
  }
}
