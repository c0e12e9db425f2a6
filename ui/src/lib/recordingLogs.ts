// The recording code's console lines, kept apart so the debug dialog can show them without the
// noise of the rest of the interface.
import { createLogRing, DEFAULT_LOG_COUNT, formatLogEntries, type ConsoleLevel } from "./logRing";

export const RECORDING_LOG_PREFIXES = [
  "[CFR_RECORDING]",
  "[RecorderWorker]",
  "[RecorderController]",
  "[RECORDING_WORKFLOW]",
] as const;

const ring = createLogRing();

export function isRecordingLine(message: string): boolean {
  return RECORDING_LOG_PREFIXES.some((prefix) => message.includes(prefix));
}

/** Offered every console line by the bridge; keeps only the recording code's. */
export function addRecordingLog(level: ConsoleLevel, message: string): void {
  if (isRecordingLine(message)) ring.push({ timestamp: Date.now(), level, message });
}

export function getRecordingLogs(count = DEFAULT_LOG_COUNT): string {
  return formatLogEntries(ring.last(count));
}
