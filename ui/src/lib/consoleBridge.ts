// Every console line of the page is kept in a ring for the debug dialog and copied to the native
// log. This runs before the page tree exists, so it talks to the native side through the bridge's
// raw call: the command wrapper logs its failures, and those lines would come straight back here.
import { convertFileSrc, invoke as invokeNative } from "./nativeBridge";
import {
  CONSOLE_LEVELS,
  createLogRing,
  DEFAULT_LOG_COUNT,
  formatLogEntries,
  type ConsoleLevel,
} from "./logRing";
import { addRecordingLog } from "./recordingLogs";

export type { ConsoleLevel, LogEntry } from "./logRing";

export interface ConsoleLoggerOptions {
  /** Forward lines to the native log; the rings are filled either way. Default true. */
  enabled?: boolean;
  /** The console methods to take over. Default all five. */
  levels?: readonly ConsoleLevel[];
}

// A core that stops answering must not let unsent lines pile up for the rest of the run; the
// rings still hold the latest of them.
const MAX_UNSENT_LINES = 5_000;

const consoleRing = createLogRing();
let installed = false;

function valueText(value: unknown): string {
  if (typeof value === "object") return JSON.stringify(value) ?? String(value);
  return String(value);
}

// Array#toString's form, without its habit of throwing on values that have no string form.
function listText(values: readonly unknown[]): string {
  return values
    .map((value) => {
      if (value === null || value === undefined) return "";
      try {
        return String(value);
      } catch {
        return Object.prototype.toString.call(value);
      }
    })
    .join(",");
}

/** The one text a console call becomes: each value converted, joined by one blank. */
export function consoleLineText(values: readonly unknown[]): string {
  try {
    return values.map(valueText).join(" ");
  } catch {
    // A value that refers to itself (or holds a BigInt) has no JSON form.
    return listText(values);
  }
}

// The bridge's only synchronous member throws when the global is missing, which makes it the
// cheap way to ask whether the page runs inside the application at all.
function nativeSidePresent(): boolean {
  try {
    convertFileSrc("");
    return true;
  } catch {
    return false;
  }
}

/**
 * Sends lines one at a time: separate requests may overtake each other on the way to the core,
 * and the native log is only readable in the order the lines were written. The caller never waits.
 */
function createOrderedSender(send: (level: ConsoleLevel, message: string) => Promise<unknown>) {
  const unsent: [ConsoleLevel, string][] = [];
  let draining = false;

  const drain = async () => {
    draining = true;
    for (let next = unsent.shift(); next; next = unsent.shift()) {
      try {
        await send(next[0], next[1]);
      } catch {
        // The line is in the rings and the page's own console; the native log just misses it.
      }
    }
    draining = false;
  };

  return (level: ConsoleLevel, message: string) => {
    unsent.push([level, message]);
    if (unsent.length > MAX_UNSENT_LINES) unsent.shift();
    if (!draining) void drain();
  };
}

export function initConsoleLogger(options: ConsoleLoggerOptions = {}): void {
  if (installed) return;
  installed = true;
  const { enabled = true, levels = CONSOLE_LEVELS } = options;

  if (!nativeSidePresent()) {
    console.warn(
      "[CONSOLE_BRIDGE] No native command interface; console lines stay in the standard console only",
    );
    return;
  }

  const forward = createOrderedSender((level, message) =>
    invokeNative("log_console", { level, message }),
  );

  for (const level of levels) {
    const original = console[level].bind(console);
    console[level] = (...values: unknown[]) => {
      original(...values);
      const message = consoleLineText(values);
      consoleRing.push({ timestamp: Date.now(), level, message });
      addRecordingLog(level, message);
      if (enabled) forward(level, message);
    };
  }

  console.info("[CONSOLE_BRIDGE] Console lines are forwarded to the native log");
}

export function getFrontendLogs(count = DEFAULT_LOG_COUNT): string {
  return formatLogEntries(consoleRing.last(count));
}
