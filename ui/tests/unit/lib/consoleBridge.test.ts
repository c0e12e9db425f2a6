import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type * as ConsoleBridge from "../../../src/lib/consoleBridge";
import type * as RecordingLogs from "../../../src/lib/recordingLogs";
import { installFakeBridge } from "../fakeBridge";
import { WAIT } from "../waits";

const LEVELS = ["log", "info", "warn", "error", "debug"] as const;
const saved = Object.fromEntries(LEVELS.map((level) => [level, console[level]]));

// The bridge installs itself once per page load and keeps its rings for the load, so every test
// loads the modules afresh, with silent console methods for the bridge to wrap.
let bridge: typeof ConsoleBridge;
let recording: typeof RecordingLogs;
beforeEach(async () => {
  for (const level of LEVELS) console[level] = vi.fn();
  vi.resetModules();
  bridge = await import("../../../src/lib/consoleBridge");
  recording = await import("../../../src/lib/recordingLogs");
});

afterEach(() => {
  for (const level of LEVELS) console[level] = saved[level]!;
});

const messages = (logs: string) =>
  logs === ""
    ? []
    : logs.split("\n").map((line) => line.replace(/^\[[\d:.]{12}\]\[[A-Z ]{5}\] /, ""));

function sentLines(invoke: ReturnType<typeof installFakeBridge>["core"]["invoke"]) {
  return invoke.mock.calls
    .filter(([command]) => command === "log_console")
    .map(([, args]) => args as { level: string; message: string });
}

describe("installing", () => {
  it("without the native side warns once and leaves the console alone", () => {
    const log = console.log;
    bridge.initConsoleLogger();
    expect(console.log).toBe(log);
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(String(vi.mocked(console.warn).mock.calls[0]![0])).toContain("standard console");
  });

  it("a second call changes nothing", () => {
    installFakeBridge();
    bridge.initConsoleLogger();
    const wrapped = console.log;
    bridge.initConsoleLogger();
    expect(console.log).toBe(wrapped);
  });

  it("still shows every line in the page's own console", () => {
    installFakeBridge();
    const original = console.error;
    bridge.initConsoleLogger();
    const error = new Error("x");
    console.error("failed", error);
    expect(original).toHaveBeenCalledWith("failed", error);
  });

  it("announces itself through the bridge", () => {
    const native = installFakeBridge();
    bridge.initConsoleLogger();
    expect(messages(bridge.getFrontendLogs())).toEqual([
      expect.stringContaining("forwarded to the native log"),
    ]);
    expect(sentLines(native.core.invoke)).toHaveLength(1);
  });
});

describe("line text", () => {
  const loop: Record<string, unknown> = { name: "loop" };
  loop.self = loop;

  it.each([
    ["a text and a number", ["Frames:", 30], "Frames: 30"],
    ["an error object", ["failed", new Error("boom")], "failed {}"],
    ["null and undefined", [null, undefined], "null undefined"],
    ["objects and lists as compact JSON", [{ a: 1, b: [1, "x"] }, [2]], '{"a":1,"b":[1,"x"]} [2]'],
    ["a text unchanged", ['say "hi"'], 'say "hi"'],
    [
      "a self-referring object turns the whole line plain",
      ["state", loop, 3],
      "state,[object Object],3",
    ],
    [
      "a logger line without context keeps its blank",
      ["[SIGNALING]", "Connected", ""],
      "[SIGNALING] Connected ",
    ],
    [
      "a logger line with context",
      ["[SIGNALING]", "Retry", { attempt: 2 }],
      '[SIGNALING] Retry {"attempt":2}',
    ],
  ])("%s", async (_case, values, text) => {
    const native = installFakeBridge();
    bridge.initConsoleLogger();
    console.log(...values);
    expect(messages(bridge.getFrontendLogs()).at(-1)).toBe(text);
    expect(bridge.consoleLineText(values)).toBe(text);
    await vi.waitFor(
      () => expect(sentLines(native.core.invoke).at(-1)).toEqual({ level: "log", message: text }),
      WAIT,
    );
  });
});

describe("forwarding", () => {
  it("sends level and message only, for each of the five methods", async () => {
    const native = installFakeBridge();
    bridge.initConsoleLogger();
    for (const level of LEVELS) console[level](`a ${level} line`);
    await vi.waitFor(() => expect(sentLines(native.core.invoke)).toHaveLength(6), WAIT);
    expect(sentLines(native.core.invoke).slice(1)).toEqual(
      LEVELS.map((level) => ({ level, message: `a ${level} line` })),
    );
    for (const [, args] of native.core.invoke.mock.calls) {
      expect(Object.keys(args as object).sort()).toEqual(["level", "message"]);
    }
  });

  it("delivers lines in the order written, without the writer waiting, past failures", async () => {
    const native = installFakeBridge();
    const answers: { resolve: () => void; reject: (reason: unknown) => void }[] = [];
    native.core.invoke.mockImplementation(
      () =>
        new Promise<unknown>((resolve, reject) =>
          answers.push({ resolve: () => resolve(null), reject }),
        ),
    );
    bridge.initConsoleLogger();
    console.log("first");
    console.warn("second");
    console.error("third");

    // Every line is in the ring at once; the native side gets them one at a time.
    expect(messages(bridge.getFrontendLogs()).slice(1)).toEqual(["first", "second", "third"]);
    const sent = () =>
      sentLines(native.core.invoke)
        .map((line) => line.message)
        .slice(1);
    expect(sent()).toEqual([]);

    answers[0]!.resolve();
    await vi.waitFor(() => expect(sent()).toEqual(["first"]), WAIT);
    answers[1]!.reject("IPC failure: HTTP 500");
    await vi.waitFor(() => expect(sent()).toEqual(["first", "second"]), WAIT);
    answers[2]!.resolve();
    await vi.waitFor(() => expect(sent()).toEqual(["first", "second", "third"]), WAIT);
    console.log("fourth");
    answers[3]!.resolve();
    await vi.waitFor(() => expect(sent()).toEqual(["first", "second", "third", "fourth"]), WAIT);
  });

  it("keeps the lines but sends nothing when disabled", () => {
    const native = installFakeBridge();
    bridge.initConsoleLogger({ enabled: false });
    console.log("kept");
    expect(messages(bridge.getFrontendLogs()).at(-1)).toBe("kept");
    expect(sentLines(native.core.invoke)).toEqual([]);
  });

  it("takes over only the levels asked for", () => {
    installFakeBridge();
    const debug = console.debug;
    bridge.initConsoleLogger({ levels: ["error"] });
    console.error("taken");
    expect(console.debug).toBe(debug);
    expect(messages(bridge.getFrontendLogs()).at(-1)).toBe("taken");
  });
});

describe("the rings", () => {
  it("after 600 lines returns exactly the last 500, oldest first", () => {
    installFakeBridge();
    bridge.initConsoleLogger();
    for (let i = 1; i <= 600; i += 1) console.log(`line ${i}`);
    const lines = messages(bridge.getFrontendLogs(1000));
    expect(lines).toHaveLength(500);
    expect(lines[0]).toBe("line 101");
    expect(lines.at(-1)).toBe("line 600");
    expect(messages(bridge.getFrontendLogs())).toHaveLength(250);
    expect(messages(bridge.getFrontendLogs(3))).toEqual(["line 598", "line 599", "line 600"]);
  });

  it("copies the recording code's lines, wherever the prefix stands, into the recording ring", () => {
    installFakeBridge();
    bridge.initConsoleLogger();
    console.log("[RecorderController] started, 2 cameras");
    console.log("Saved thumbnail video-1.jpg");
    console.warn("worker said: [RecorderWorker] queue full");
    console.info("[CFR_RECORDING]", "frame", 12);
    console.error("[RECORDING_WORKFLOW] upload failed");
    console.log("[RECORDING] not one of ours");

    expect(messages(recording.getRecordingLogs())).toEqual([
      "[RecorderController] started, 2 cameras",
      "worker said: [RecorderWorker] queue full",
      "[CFR_RECORDING] frame 12",
      "[RECORDING_WORKFLOW] upload failed",
    ]);
    expect(messages(bridge.getFrontendLogs())).toContain("Saved thumbnail video-1.jpg");
  });

  it("keeps at most 500 recording lines", () => {
    for (let i = 1; i <= 501; i += 1) recording.addRecordingLog("log", `[CFR_RECORDING] ${i}`);
    const lines = messages(recording.getRecordingLogs(1000));
    expect(lines).toHaveLength(500);
    expect(lines[0]).toBe("[CFR_RECORDING] 2");
  });

  it("writes local time to the millisecond and the level padded to five", () => {
    installFakeBridge();
    vi.useFakeTimers({ now: new Date(2026, 2, 16, 9, 5, 7, 42), toFake: ["Date"] });
    try {
      bridge.initConsoleLogger();
      console.log("a");
      console.info("b");
      console.error("c");
      console.debug("d");
      expect(bridge.getFrontendLogs(4).split("\n")).toEqual([
        "[09:05:07.042][LOG  ] a",
        "[09:05:07.042][INFO ] b",
        "[09:05:07.042][ERROR] c",
        "[09:05:07.042][DEBUG] d",
      ]);
    } finally {
      vi.useRealTimers();
    }
  });
});
