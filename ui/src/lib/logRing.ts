// Bounded in-memory log of console lines, oldest first, and its one text form.

export type ConsoleLevel = "log" | "info" | "warn" | "error" | "debug";

export const CONSOLE_LEVELS: readonly ConsoleLevel[] = ["log", "info", "warn", "error", "debug"];

export interface LogEntry {
  /** Milliseconds since the epoch, when the line was written. */
  timestamp: number;
  level: ConsoleLevel;
  message: string;
}

export const LOG_RING_CAPACITY = 500;
export const DEFAULT_LOG_COUNT = 250;

export interface LogRing {
  push(entry: LogEntry): void;
  /** The last `count` entries, oldest first. */
  last(count: number): LogEntry[];
}

export function createLogRing(capacity = LOG_RING_CAPACITY): LogRing {
  const entries: LogEntry[] = [];
  return {
    push(entry) {
      entries.push(entry);
      if (entries.length > capacity) entries.shift();
    },
    last(count) {
      return count <= 0 ? [] : entries.slice(-count);
    },
  };
}

const pad = (value: number, width: number) => String(value).padStart(width, "0");

function localTime(timestamp: number): string {
  const date = new Date(timestamp);
  return (
    `${pad(date.getHours(), 2)}:${pad(date.getMinutes(), 2)}:${pad(date.getSeconds(), 2)}` +
    `.${pad(date.getMilliseconds(), 3)}`
  );
}

/** "[hh:mm:ss.mmm][LEVEL] message", one entry per line. */
export function formatLogEntries(entries: readonly LogEntry[]): string {
  return entries
    .map(
      (entry) =>
        `[${localTime(entry.timestamp)}][${entry.level.toUpperCase().padEnd(5)}] ${entry.message}`,
    )
    .join("\n");
}
