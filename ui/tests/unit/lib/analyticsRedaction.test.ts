import { describe, expect, it } from "vitest";
import {
  redactOutgoingEvent,
  redactText,
  redactValue,
  replayAttribute,
} from "../../../src/lib/analyticsRedaction";

describe("redactText", () => {
  // The texts are the shapes the interface and the core really produce.
  it.each([
    [
      "a native refusal quoting the file in debug form",
      `Invalid file name "heron/take \\"1\\".webm": the name holds a path separator`,
      `Invalid file name "[redacted]": the name holds a path separator`,
    ],
    [
      "a store's refusal naming the exercise and its id",
      `Exercise "Knee Bends" already exists (duplicate ID: knee-bends)`,
      `Exercise "[redacted]" already exists (duplicate ID: [redacted])`,
    ],
    ["an unknown id", "Exercise not found: knee-bends", "Exercise not found: [redacted]"],
    [
      "a list name in curly quotes",
      "List “Morning” already exists",
      `List "[redacted]" already exists`,
    ],
    [
      "an unquoted path, keeping the colon after it",
      "unable to open /home/pat/.local/share/com.quorbis.desktop/app.db: disk I/O error",
      "unable to open [redacted]: disk I/O error",
    ],
    [
      "a file name on its own",
      "Cannot play knee-bends_2026-12-16.webm.",
      "Cannot play [redacted].",
    ],
    [
      "a Windows path",
      String.raw`Failed to copy C:\Users\pat\notes.md`,
      "Failed to copy [redacted]",
    ],
    [
      "an address of the asset protocol, which names the file",
      "GET http://127.0.0.1:17310/__fw/asset/videos/knee.webm failed",
      "GET http://127.0.0.1:17310/[redacted] failed",
    ],
    [
      "a script of the interface's bundle, kept for the stack",
      "at render (http://127.0.0.1:17310/assets/index-3fa9.js:12:40)",
      "at render (http://127.0.0.1:17310/assets/index-3fa9.js:12:40)",
    ],
    [
      "fixed texts and numbers",
      "chunk 3 of 7 and/or 1/2 done; UNIQUE constraint failed: exercises.name",
      "chunk 3 of 7 and/or 1/2 done; UNIQUE constraint failed: exercises.name",
    ],
  ])("%s", (_case, text, expected) => {
    expect(redactText(text)).toBe(expected);
  });
});

describe("redactValue", () => {
  it("redacts texts at any depth and leaves out keys named after the user's content", () => {
    const circular: Record<string, unknown> = { step: 2 };
    circular.self = circular;
    expect(
      redactValue({
        command: "get_video_path",
        videoId: "video-1700000000000-abcdefghi",
        exerciseName: "Knee Bends",
        filename: "knee.webm",
        sqlValues: ["Knee Bends"],
        nested: { steps: ['read "knee.webm"', 3, null] },
        circular,
      }),
    ).toEqual({
      command: "get_video_path",
      videoId: "video-1700000000000-abcdefghi",
      nested: { steps: ['read "[redacted]"', 3, null] },
      circular: { step: 2, self: "[redacted]" },
    });
  });
});

describe("redactOutgoingEvent", () => {
  it("takes the quoted parts out of an error report's exception, message and context", () => {
    const event = {
      event: "$exception",
      uuid: "u",
      properties: {
        $exception_list: [
          { type: "Error", value: 'Failed to read "knee.webm"', stacktrace: { frames: [] } },
          { type: "Error", value: "cause at /home/pat/knee.webm" },
        ],
        module: "NATIVE_COMMAND",
        message: "Native command 'get_video_file' failed: Failed to read \"knee.webm\"",
        context: { command: "get_video_file", path: "/home/pat" },
        $current_url: "http://127.0.0.1:17310/library",
      },
    };
    const sent = redactOutgoingEvent(event);
    expect(sent.properties).toEqual({
      $exception_list: [
        { type: "Error", value: 'Failed to read "[redacted]"', stacktrace: { frames: [] } },
        { type: "Error", value: "cause at [redacted]" },
      ],
      module: "NATIVE_COMMAND",
      message: "Native command 'get_video_file' failed: Failed to read \"[redacted]\"",
      context: { command: "get_video_file" },
      $current_url: "http://127.0.0.1:17310/library",
    });
    // The client's own record of the event is not changed behind its back.
    expect(event.properties.message).toContain("knee.webm");
  });

  it("sends other events as they are", () => {
    const event = { event: "trim_applied", properties: { trim_start_seconds: 1.5 } };
    expect(redactOutgoingEvent(event)).toBe(event);
  });
});

describe("replayAttribute", () => {
  it.each([
    ["class", "flex gap-2", "flex gap-2"],
    ["data-state", "open", "open"],
    ["aria-expanded", "true", "true"],
    ["viewBox", "0 0 24 24", "0 0 24 24"],
    ["aria-label", "Open Knee Bends video", "***"],
    ["alt", "Knee Bends video thumbnail", "***"],
    ["title", "Knee Bends", "***"],
    ["src", "http://127.0.0.1:17310/__fw/asset/thumbnails/video-1.jpg", "***"],
    ["href", "/preview/video-1", "***"],
    ["data-video-card", "video-1700000000000-abcdefghi", "***"],
    ["value", "Knee Bends", "***"],
  ])("%s keeps %j as %j", (name, value, expected) => {
    expect(replayAttribute(name, value)).toBe(expected);
  });
});
