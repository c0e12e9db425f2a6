// When the reminder bell rings during a take, in seconds since the take started.
import type { BeeperMode } from "../lib/storage";

export const BEEP_CYCLE_SECONDS = 15;
const EARLY_BEEP_SECONDS = 10;

/**
 * The first beep strictly after `elapsed`: "15s" rings at 15, 30, 45, ...; "10s-5s" at 10, 15,
 * 25, 30, 40, 45, ... Strictly after, so a take never beeps at its start and a beep that has just
 * rung at a full cycle is not scheduled again for the same moment.
 */
export function nextBeepAt(mode: Exclude<BeeperMode, "off">, elapsed: number): number {
  const cycle = Math.floor(elapsed / BEEP_CYCLE_SECONDS);
  if (mode === "15s") return (cycle + 1) * BEEP_CYCLE_SECONDS;
  const position = elapsed - cycle * BEEP_CYCLE_SECONDS;
  return position < EARLY_BEEP_SECONDS
    ? cycle * BEEP_CYCLE_SECONDS + EARLY_BEEP_SECONDS
    : (cycle + 1) * BEEP_CYCLE_SECONDS;
}
