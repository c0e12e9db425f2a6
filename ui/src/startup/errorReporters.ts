// What escapes the error boundary (timers, event handlers, promises) reaches analytics here.
import { captureException } from "../lib/analytics";

function asError(value: unknown, fallbackMessage: string): Error {
  return value instanceof Error ? value : new Error(fallbackMessage);
}

// A reporter that throws inside an error event would raise another one; losing the report is the
// lesser harm.
function report(error: Error, properties: Record<string, unknown>): void {
  try {
    captureException(error, properties);
  } catch (failure) {
    console.debug("Failed to send error to PostHog:", failure);
  }
}

export function installGlobalErrorReporters(target: Window = window): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    report(asError(event.error, event.message), {
      module: "GLOBAL_ERROR",
      source: event.filename,
      lineno: event.lineno,
      colno: event.colno,
    });
  });

  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    report(asError(event.reason, String(event.reason)), { module: "UNHANDLED_REJECTION" });
  });
}
