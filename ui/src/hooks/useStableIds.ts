import { useMemo } from "react";

/**
 * The same array object for as long as the ids and their order stay the same, so that effects
 * keyed on it (the recorder's rebuild among them) run only when the list really changes.
 */
export function useStableIds(ids: readonly string[]): string[] {
  const key = JSON.stringify(ids);
  return useMemo(() => JSON.parse(key) as string[], [key]);
}
