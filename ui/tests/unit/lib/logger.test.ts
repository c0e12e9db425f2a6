import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../src/lib/analytics", () => ({ captureException: vi.fn(() => true) }));

import { captureException } from "../../../src/lib/analytics";
import { updatePostHogSettings } from "../../../src/lib/analyticsContext";
import { DEFAULT_SETTINGS } from "../../../src/lib/appSettings";
import { getLogger } from "../../../src/lib/logger";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  vi.mocked(captureException).mockReset().mockReturnValue(true);
});

describe("console lines", () => {
  it.each(["info", "warn", "error"] as const)(
    "%s writes the tag, the message and the context",
    (level) => {
      const logger = getLogger("SIGNALING");
      logger[level]("Channel open", { attempt: 2 });
      logger[level]("No context");
      expect(console[level]).toHaveBeenNthCalledWith(1, "[SIGNALING]", "Channel open", {
        attempt: 2,
      });
      expect(console[level]).toHaveBeenNthCalledWith(2, "[SIGNALING]", "No context", "");
    },
  );

  it("gives a fresh logger on every call", () => {
    expect(getLogger("A")).not.toBe(getLogger("A"));
  });

  it("does not report info and warnings", () => {
    getLogger("A").info("x");
    getLogger("A").warn("y");
    expect(captureException).not.toHaveBeenCalled();
  });
});

describe("error reports", () => {
  it("reports the context's error object as the exception, leaving it out of the context", () => {
    const failure = new Error("socket closed");
    getLogger("NATIVE_COMMAND").error("Native command 'greet' failed: socket closed", {
      error: failure,
      command: "greet",
      sessionToken: "t-1",
    });
    expect(captureException).toHaveBeenCalledTimes(1);
    expect(captureException).toHaveBeenCalledWith(failure, {
      module: "NATIVE_COMMAND",
      message: "Native command 'greet' failed: socket closed",
      context: { command: "greet" },
    });
  });

  it.each([
    ["no context", undefined],
    ["a context whose error is only text", { error: "disk full" }],
  ])("with %s reports a new error carrying the log message", (_case, context) => {
    getLogger("BATCH_EXPORT").error("Export failed", context);
    const [exception, properties] = vi.mocked(captureException).mock.calls[0]!;
    expect(exception).toBeInstanceOf(Error);
    expect((exception as Error).message).toBe("Export failed");
    expect(properties).toEqual(
      context
        ? { module: "BATCH_EXPORT", message: "Export failed", context: {} }
        : { module: "BATCH_EXPORT", message: "Export failed" },
    );
  });

  it("attaches the settings summary once the settings are handed over", () => {
    getLogger("A").error("before");
    expect(vi.mocked(captureException).mock.calls[0]![1]).not.toHaveProperty("user_settings");

    updatePostHogSettings({ ...DEFAULT_SETTINGS, frameRate: 30 });
    getLogger("A").error("after");
    expect(vi.mocked(captureException).mock.calls[1]![1]).toMatchObject({
      user_settings: { frame_rate: 30, codec: "h264", recording_engine: "webcodecs" },
    });
  });

  it("a failing report writes one debug line and throws nothing", () => {
    const failure = new Error("client broke");
    vi.mocked(captureException).mockImplementation(() => {
      throw failure;
    });
    expect(() => getLogger("A").error("x")).not.toThrow();
    expect(console.debug).toHaveBeenCalledWith("Failed to send error to PostHog:", failure);
  });
});
