import { describe, expect, it } from "vitest";
import {
  classifyStorageError,
  createAppError,
  isDatabaseError,
  isFileSystemError,
} from "../../../src/lib/errors";

describe("createAppError", () => {
  it.each([
    ["database", "Failed to access database. Please try again.", true],
    ["file-system", "Failed to access file system. Check permissions.", false],
    ["network", "Network error. Please check your connection.", true],
    ["validation", "Invalid input: name too long", true],
    ["permission", "Permission denied. Check file system permissions.", false],
    ["unknown", "An unexpected error occurred. Please try again.", true],
  ] as const)("%s: default message and recoverability", (category, userMessage, recoverable) => {
    const thrown = new Error("name too long");
    expect(createAppError(thrown, category)).toEqual({
      category,
      message: "name too long",
      originalError: thrown,
      recoverable,
      userMessage,
    });
  });

  it.each([
    ["an error object", new Error("disk full"), "disk full"],
    ["a text", "Command x not allowed by ACL", "Command x not allowed by ACL"],
    ["anything else", { code: 5 }, "An unexpected error occurred"],
  ])("takes the message from %s", (_case, thrown, message) => {
    expect(createAppError(thrown).message).toBe(message);
  });

  it("defaults to unknown and keeps a given user message", () => {
    const error = createAppError("x", undefined, "Could not save the take");
    expect(error.category).toBe("unknown");
    expect(error.userMessage).toBe("Could not save the take");
  });
});

describe("classification", () => {
  it.each([
    [new Error("SQLITE_BUSY: database is locked"), true, false, "database"],
    [new Error("UNIQUE constraint failed: exercises.name"), true, false, "database"],
    [new Error("no such column: foo"), true, false, "database"],
    [new Error("ENOENT: no such file"), false, true, "file-system"],
    [new Error("Invalid path"), false, true, "file-system"],
    [new Error("EACCES"), false, true, "file-system"],
    [new Error("timeout"), false, false, "unknown"],
    // Plain texts are never classified, however they read.
    ["no such table: videos", false, false, "unknown"],
    ["file not found", false, false, "unknown"],
  ])("%s", (error, database, fileSystem, category) => {
    expect(isDatabaseError(error)).toBe(database);
    expect(isFileSystemError(error)).toBe(fileSystem);
    expect(classifyStorageError(error)).toBe(category);
  });
});
