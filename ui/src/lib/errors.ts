// Structured errors: a category decides what the user is told and whether trying again can help.

export type ErrorCategory =
  | "database"
  | "file-system"
  | "network"
  | "validation"
  | "permission"
  | "unknown";

/** A plain record, not an exception type: it travels into logs and toasts, never into `throw`. */
export interface AppError {
  category: ErrorCategory;
  /** The technical text. */
  message: string;
  /** The thrown value itself. */
  originalError: unknown;
  recoverable: boolean;
  /** Text for the user. */
  userMessage: string;
}

const USER_MESSAGES: Record<Exclude<ErrorCategory, "validation">, string> = {
  database: "Failed to access database. Please try again.",
  "file-system": "Failed to access file system. Check permissions.",
  network: "Network error. Please check your connection.",
  permission: "Permission denied. Check file system permissions.",
  unknown: "An unexpected error occurred. Please try again.",
};

function defaultUserMessage(category: ErrorCategory, message: string): string {
  return category === "validation" ? `Invalid input: ${message}` : USER_MESSAGES[category];
}

export function createAppError(
  error: unknown,
  category: ErrorCategory = "unknown",
  userMessage?: string,
): AppError {
  const message =
    error instanceof Error
      ? error.message
      : typeof error === "string"
        ? error
        : "An unexpected error occurred";
  return {
    category,
    message,
    originalError: error,
    // Retrying cannot fix missing permissions or a file-system refusal.
    recoverable: category !== "permission" && category !== "file-system",
    userMessage: userMessage ?? defaultUserMessage(category, message),
  };
}

const DATABASE_WORDS = ["sqlite", "database", "sql", "constraint", "table", "column"];
const FILE_SYSTEM_WORDS = ["file", "path", "directory", "permission", "eacces", "enoent"];

// Only error objects are classified: a bare string carries no reliable origin.
function messageNames(error: unknown, words: readonly string[]): boolean {
  if (!(error instanceof Error)) return false;
  const message = error.message.toLowerCase();
  return words.some((word) => message.includes(word));
}

export function isDatabaseError(error: unknown): boolean {
  return messageNames(error, DATABASE_WORDS);
}

export function isFileSystemError(error: unknown): boolean {
  return messageNames(error, FILE_SYSTEM_WORDS);
}

/** "database" when the message names the database, else "file-system" when it names a file or path. */
export function classifyStorageError(error: unknown): ErrorCategory {
  if (isDatabaseError(error)) return "database";
  if (isFileSystemError(error)) return "file-system";
  return "unknown";
}
