// Module loggers: one bracketed module name per line, and error reports for the analytics service
// when the user has agreed to them.
import { captureException } from "./analytics";
import { getSanitizedSettings, sanitizeContext } from "./analyticsContext";

export type LogContext = Record<string, unknown>;

export interface Logger {
  /** Development builds only. */
  debug(message: string, context?: LogContext): void;
  info(message: string, context?: LogContext): void;
  warn(message: string, context?: LogContext): void;
  /** Also reported to analytics when the consent gate is open. */
  error(message: string, context?: LogContext): void;
}

function reportError(module: string, message: string, context: LogContext | undefined): void {
  try {
    const cause = context?.error;
    const exception = cause instanceof Error ? cause : new Error(message);
    const sanitized = sanitizeContext(context);
    const settings = getSanitizedSettings();
    captureException(exception, {
      module,
      message,
      ...(sanitized && { context: sanitized }),
      ...(settings && { user_settings: settings }),
    });
  } catch (failure) {
    console.debug("Failed to send error to PostHog:", failure);
  }
}

/** `module` is written in upper snake case, e.g. "NATIVE_COMMAND". */
export function getLogger(module: string): Logger {
  const tag = `[${module}]`;
  return {
    debug(message, context) {
      if (import.meta.env.DEV) console.debug(tag, message, context ?? "");
    },
    info(message, context) {
      console.info(tag, message, context ?? "");
    },
    warn(message, context) {
      console.warn(tag, message, context ?? "");
    },
    error(message, context) {
      console.error(tag, message, context ?? "");
      reportError(module, message, context);
    },
  };
}
