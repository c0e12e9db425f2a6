import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../fakeBridge";
import { WAIT } from "../waits";

const analytics = vi.hoisted(() => ({
  enabled: false,
  startedOptedIn: false,
  captureEvent: vi.fn(),
  captureException: vi.fn(),
}));

// The analytics client stands in as one switch: the consent gate open or closed.
vi.mock("../../../src/lib/analytics", () => {
  const gated =
    (send: (...args: unknown[]) => unknown) =>
    (...args: unknown[]) => {
      if (!analytics.enabled) return false;
      send(...args);
      return true;
    };
  return {
    isAnalyticsEnabled: () => analytics.enabled,
    analyticsStartedOptedIn: () => analytics.startedOptedIn,
    captureEvent: gated(analytics.captureEvent),
    captureException: gated(analytics.captureException),
  };
});

const { checkTestTrigger, UNKNOWN_TEST_COMMAND } = await import(
  "../../../src/startup/testTrigger"
);
const { installGlobalErrorReporters } = await import("../../../src/startup/errorReporters");
const { reportStartup } = await import("../../../src/startup/startupReport");

beforeEach(() => {
  analytics.enabled = false;
  analytics.startedOptedIn = false;
  analytics.captureEvent.mockReset();
  analytics.captureException.mockReset();
});

describe("test-trigger check", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());

  it("raises nothing when no trigger file was found", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockResolvedValue(false);

    await checkTestTrigger();
    await vi.advanceTimersByTimeAsync(20_000);

    expect(bridge.core.invoke.mock.calls.map(([name]) => name)).toEqual(["check_test_trigger"]);
  });

  it("raises the three test errors 8 s after a positive answer", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockImplementation(async (name) => {
      if (name === "check_test_trigger") return true;
      throw `Command ${name} not allowed by ACL`;
    });
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    // The rejection must stay unhandled in the product; here it is caught so the run stays clean.
    const rejected: unknown[] = [];
    vi.spyOn(Promise, "reject").mockImplementation((reason?: unknown) => {
      rejected.push(reason);
      return new Promise<never>(() => {});
    });

    const check = checkTestTrigger();
    await vi.advanceTimersByTimeAsync(7_999);
    await vi.advanceTimersByTimeAsync(1);
    await check;

    // Counted from the end of the wait: the throw after 100 ms, the rejection after 500 ms, the
    // unknown command after 1,000 ms.
    await vi.advanceTimersByTimeAsync(99);
    await expect(vi.advanceTimersByTimeAsync(1)).rejects.toThrow(
      "[TEST] Global error handler test",
    );
    await vi.advanceTimersByTimeAsync(399);
    expect(rejected).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(rejected).toEqual([new Error("[TEST] Unhandled rejection handler test")]);

    await vi.advanceTimersByTimeAsync(499);
    expect(bridge.core.invoke).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.core.invoke).toHaveBeenLastCalledWith(UNKNOWN_TEST_COMMAND, {});
    await vi.waitFor(
      () =>
        expect(consoleError).toHaveBeenCalledWith(
          "[NATIVE_COMMAND]",
          `Native command '${UNKNOWN_TEST_COMMAND}' failed: ` +
            `Command ${UNKNOWN_TEST_COMMAND} not allowed by ACL`,
          expect.objectContaining({ command: UNKNOWN_TEST_COMMAND }),
        ),
      WAIT,
    );
  });

  it("logs one error and raises nothing when the check fails", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockRejectedValue("channel not ready");
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});

    await checkTestTrigger();
    await vi.advanceTimersByTimeAsync(20_000);

    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(consoleError).toHaveBeenCalledWith(
      "[TEST] Failed to check test trigger:",
      "channel not ready",
    );
    expect(bridge.core.invoke).toHaveBeenCalledTimes(1);
  });
});

describe("window-level error reporters", () => {
  const target = new EventTarget() as Window;
  installGlobalErrorReporters(target);

  it("reports an uncaught error with where it was thrown", () => {
    analytics.enabled = true;
    const error = new Error("boom");
    target.dispatchEvent(
      new ErrorEvent("error", { error, message: "boom", filename: "app.js", lineno: 3, colno: 7 }),
    );
    expect(analytics.captureException).toHaveBeenCalledWith(error, {
      module: "GLOBAL_ERROR",
      source: "app.js",
      lineno: 3,
      colno: 7,
    });
  });

  it("makes an error from the message when the event carries none", () => {
    analytics.enabled = true;
    target.dispatchEvent(new ErrorEvent("error", { message: "Script error." }));
    const [reported] = analytics.captureException.mock.calls[0]!;
    expect(reported).toBeInstanceOf(Error);
    expect((reported as Error).message).toBe("Script error.");
  });

  it.each([
    ["an error", new Error("gone"), "gone"],
    ["a text", "plain reason", "plain reason"],
    ["a number", 42, "42"],
  ])("reports a rejection with %s as its reason", (_kind, reason, message) => {
    analytics.enabled = true;
    const event = Object.assign(new Event("unhandledrejection"), { reason });
    target.dispatchEvent(event);
    const [reported, properties] = analytics.captureException.mock.calls[0]!;
    expect((reported as Error).message).toBe(message);
    expect(properties).toEqual({ module: "UNHANDLED_REJECTION" });
  });

  it("sends nothing while the consent gate is closed", () => {
    target.dispatchEvent(new ErrorEvent("error", { error: new Error("x") }));
    expect(analytics.captureException).not.toHaveBeenCalled();
  });
});

describe("start-up report", () => {
  const figures = {
    app_cpu_percent: 1.5,
    app_memory_mb: 210.3,
    cpu_percent: 12.5,
    memory_percent: 40.1,
    memory_total_mb: 16000,
    memory_used_mb: 6416,
  };

  const loaded = Promise.resolve(true);

  it.each([
    ["opted out", false, false],
    ["opted in by the settings after a start that began opted out", false, true],
    ["opted out by the settings after a start that began opted in", true, false],
  ])("asks for nothing and sends nothing when %s", async (_case, startedOptedIn, enabled) => {
    analytics.startedOptedIn = startedOptedIn;
    analytics.enabled = enabled;
    const bridge = installFakeBridge();
    await reportStartup(performance.now(), loaded);
    expect(bridge.core.invoke).not.toHaveBeenCalled();
    expect(analytics.captureEvent).not.toHaveBeenCalled();
  });

  it("sends the render time with the six figures", async () => {
    analytics.startedOptedIn = analytics.enabled = true;
    const bridge = installFakeBridge();
    bridge.core.invoke.mockResolvedValue(figures);

    await reportStartup(performance.now() - 123.4, loaded);

    expect(bridge.core.invoke).toHaveBeenCalledWith("get_system_performance", {});
    const [event, properties] = analytics.captureEvent.mock.calls[0]!;
    expect(event).toBe("app_startup");
    expect(properties).toEqual({ render_time_ms: expect.any(Number), ...figures });
    expect(Number.isInteger(properties.render_time_ms)).toBe(true);
    expect(properties.render_time_ms).toBeGreaterThanOrEqual(123);
  });

  it("measures at once but decides once the client has loaded", async () => {
    const bridge = installFakeBridge();
    bridge.core.invoke.mockResolvedValue(figures);
    let finishLoading!: () => void;
    const loading = new Promise<void>((done) => (finishLoading = done));
    const clock = vi.spyOn(performance, "now").mockReturnValue(1_000);

    const report = reportStartup(600, loading);
    clock.mockReturnValue(5_000);
    analytics.startedOptedIn = analytics.enabled = true;
    finishLoading();
    await report;

    expect(analytics.captureEvent).toHaveBeenCalledWith("app_startup", {
      render_time_ms: 400,
      ...figures,
    });
  });

  it("sends the render time alone when the figures cannot be read", async () => {
    analytics.startedOptedIn = analytics.enabled = true;
    const bridge = installFakeBridge();
    bridge.core.invoke.mockRejectedValue("sampler failed");

    await reportStartup(performance.now(), loaded);

    expect(analytics.captureEvent).toHaveBeenCalledWith("app_startup", {
      render_time_ms: expect.any(Number),
    });
  });
});
