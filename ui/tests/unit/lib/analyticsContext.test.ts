import { beforeEach, describe, expect, it, vi } from "vitest";
import type * as AnalyticsContext from "../../../src/lib/analyticsContext";
import { DEFAULT_SETTINGS } from "../../../src/lib/appSettings";

// The settings summary is per page load; each test gets a fresh one.
let context: typeof AnalyticsContext;
beforeEach(async () => {
  vi.resetModules();
  context = await import("../../../src/lib/analyticsContext");
});

describe("sanitizeContext", () => {
  it("drops the reported error and credential-like keys at every depth", () => {
    const error = new Error("boom");
    const sanitized = context.sanitizeContext({
      error,
      command: "get_settings",
      apiKey: "k-1",
      authHeader: "Bearer x",
      sessionToken: "t-1",
      request: {
        url: "/sessions",
        headers: { Authorization: "Bearer y", accept: "json" },
        attempts: [
          { password: "p", status: 500 },
          { SECRET_VALUE: "s", status: 502 },
        ],
      },
      keyframes: 3,
      list: [[{ token: "deep", kept: true }]],
    });
    expect(sanitized).toEqual({
      command: "get_settings",
      request: {
        url: "/sessions",
        headers: { accept: "json" },
        attempts: [{ status: 500 }, { status: 502 }],
      },
      list: [[{ kept: true }]],
    });
  });

  it("leaves the caller's context untouched", () => {
    const original = { nested: { token: "t", a: 1 } };
    context.sanitizeContext(original);
    expect(original).toEqual({ nested: { token: "t", a: 1 } });
  });

  it("survives a context that refers to itself", () => {
    const loop: Record<string, unknown> = { name: "loop" };
    loop.self = loop;
    const shared = { value: 1 };
    expect(context.sanitizeContext({ loop, a: shared, b: shared })).toEqual({
      loop: { name: "loop", self: "[Circular]" },
      a: { value: 1 },
      b: { value: 1 },
    });
  });

  it("keeps errors and dates inside as they are", () => {
    const cause = new Error("inner");
    const when = new Date(0);
    const sanitized = context.sanitizeContext({ details: { cause, when } });
    expect((sanitized?.details as { cause: unknown }).cause).toBe(cause);
    expect((sanitized?.details as { when: unknown }).when).toBe(when);
  });

  it("gives nothing for no context", () => {
    expect(context.sanitizeContext(undefined)).toBeUndefined();
  });
});

describe("getSanitizedSettings", () => {
  it("is nothing before the settings are handed over", () => {
    expect(context.getSanitizedSettings()).toBeUndefined();
  });

  it("reports six technical values, the codec label always h264", () => {
    context.updatePostHogSettings({
      ...DEFAULT_SETTINGS,
      recordingEngine: "mediarecorder",
      recordingCodec: "vp9",
      frameRate: 30,
      videoQuality: "high",
      autoplayVideoOnPreview: false,
      defaultPlaybackSpeed: 1.5,
      telemetryEnabled: true,
      activeListId: "rehab-week-1",
    });
    expect(context.getSanitizedSettings()).toEqual({
      recording_engine: "mediarecorder",
      codec: "h264",
      frame_rate: 30,
      video_quality: "high",
      autoplay: false,
      playback_speed: 1.5,
    });
  });
});
