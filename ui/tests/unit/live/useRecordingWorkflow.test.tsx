import { act, cleanup, renderHook } from "@testing-library/react";
import { useCallback, useState } from "react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../src/lib/analytics", async (original) => ({
  ...(await original<typeof import("../../../src/lib/analytics")>()),
  isAnalyticsEnabled: vi.fn(() => true),
  captureEvent: vi.fn(() => true),
}));
vi.mock("../../../src/lib/systemPerformance", () => ({
  getSystemPerformance: vi.fn(async () => ({ cpu_percent: 12.5, app_memory_mb: 300.1 })),
}));

import { useRecordingWorkflow } from "../../../src/hooks/useRecordingWorkflow";
import { captureEvent, isAnalyticsEnabled } from "../../../src/lib/analytics";
import { getSystemPerformance } from "../../../src/lib/systemPerformance";
import { TakeFilesProvider, useTakeFiles } from "../../../src/providers/TakeFilesProvider";
import { slugify } from "../../../src/utils/recordingFilename";

// Monday 16 March 2026, 10:00:00 local time.
const MONDAY_TEN = new Date(2026, 2, 16, 10, 0, 0);

let startedAt = 0;
let urls: string[];
const revoked: string[] = [];

beforeEach(() => {
  vi.useFakeTimers({ now: MONDAY_TEN, toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  for (const level of ["log", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(toast, "error");
  vi.mocked(isAnalyticsEnabled).mockReturnValue(true);
  vi.mocked(captureEvent).mockClear();
  // A thumbnail names the second of the take it was taken at.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage() {} } as never);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(
    () => `data:image/jpeg;base64,at-${(Date.now() - startedAt) / 1000}s`,
  );
  urls = [];
  revoked.length = 0;
  URL.createObjectURL = vi.fn(() => {
    urls.push(`blob:take-${urls.length + 1}`);
    return urls.at(-1)!;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const webm = () => new Blob(["take"], { type: "video/webm;codecs=vp9" });

// The recorder as the workflow sees it: its state, and a file that arrives when the test says.
function renderWorkflow(options: { refuseStart?: boolean; existingFilenames?: string[]; canvas?: boolean } = {}) {
  const saveVideoMetadata = vi.fn(async (_params: unknown) => `video-${saveVideoMetadata.mock.calls.length}`);
  const saveVideoFile = vi.fn(async (_id: string, _blob: Blob, _thumbnail?: string | null) => {});
  const markAsUsed = vi.fn(async (_id: string) => {});
  const onPreviewOpen = vi.fn();
  const resetRecordingTimer = vi.fn();
  const clearRecordingSpy = vi.fn();
  const canvas = document.createElement("canvas");

  const hook = renderHook(() => {
    const [isRecording, setIsRecording] = useState(false);
    const [recordedBlob, setRecordedBlob] = useState<Blob | null>(null);
    const [recordingStartTime, setStartTime] = useState<Date | null>(null);
    const [recordingDuration, setDuration] = useState(0);
    const startRecording = useCallback(async () => {
      if (options.refuseStart) return false;
      startedAt = Date.now();
      setStartTime(new Date());
      setIsRecording(true);
      return true;
    }, []);
    const stopRecording = useCallback(async () => setIsRecording(false), []);
    const clearRecording = useCallback(() => {
      clearRecordingSpy();
      setRecordedBlob(null);
      setStartTime(null);
      setDuration(0);
    }, []);
    const workflow = useRecordingWorkflow({
      isRecording,
      recordedBlob,
      recordingDuration,
      recordingStartTime,
      startRecording,
      stopRecording,
      clearRecording,
      resetRecordingTimer,
      saveVideoMetadata: saveVideoMetadata as never,
      saveVideoFile,
      markAsUsed,
      slugify,
      onPreviewOpen,
      canvasRef: { current: options.canvas === false ? null : canvas },
      existingFilenames: options.existingFilenames,
    });
    return { workflow, setRecordedBlob, setDuration, clearRecording, takeFiles: useTakeFiles() };
  }, { wrapper: TakeFilesProvider });

  const current = () => hook.result.current;
  /** Records for `seconds`, stops, and lets the file arrive `seconds` + 0.2 s long. */
  async function recordTake(seconds: number, blob: Blob = webm()) {
    await act(() => current().workflow.handleRecordClick());
    await act(() => vi.advanceTimersByTimeAsync(seconds * 1000));
    await act(() => current().workflow.handleRecordClick());
    act(() => {
      current().setDuration(seconds + 0.2);
      current().setRecordedBlob(blob);
    });
    await act(() => vi.advanceTimersByTimeAsync(100));
    return blob;
  }
  const choose = (id: string, name: string) =>
    act(() => current().workflow.handleExerciseSelect({ id, name }));

  return {
    ...hook,
    current,
    recordTake,
    choose,
    saveVideoMetadata,
    saveVideoFile,
    markAsUsed,
    onPreviewOpen,
    resetRecordingTimer,
    clearRecordingSpy,
  };
}

describe("a take from the record key to the library", () => {
  it("is filed under the chosen exercise, opens the review page and uploads in the background", async () => {
    const take = renderWorkflow();
    const blob = await take.recordTake(7);
    expect(take.current().workflow.showExerciseModal).toBe(true);
    expect(take.current().workflow.thumbnailUrl).toBe("data:image/jpeg;base64,at-4s");

    await take.choose("squat", "Squat");
    expect(take.markAsUsed).toHaveBeenCalledWith("squat");
    expect(take.saveVideoMetadata).toHaveBeenCalledWith({
      exerciseId: "squat",
      filename: "squat-2026-03-16-10-00-00-Monday.webm",
      bookmarkedForPhysio: false,
      markedForExport: false,
      timestamp: MONDAY_TEN.getTime(),
      duration: 7.2,
    });
    expect(take.onPreviewOpen).toHaveBeenCalledWith("video-1", {
      videoUrl: "blob:take-1",
      exerciseName: "Squat",
      exerciseId: "squat",
      isBookmarkedForPhysio: false,
      isMarkedForExport: false,
    });
    expect(take.saveVideoFile).toHaveBeenCalledWith("video-1", blob, "data:image/jpeg;base64,at-4s");
    expect(take.clearRecordingSpy).toHaveBeenCalledTimes(1);
    expect(take.current().workflow.showExerciseModal).toBe(false);
    expect(take.current().workflow.selectedExercise).toEqual({ id: "squat", name: "Squat" });
  });

  it.each([
    [10, "data:image/jpeg;base64,at-5s"],
    [0.5, ""],
  ])("of %d s gets the thumbnail %j", async (seconds, thumbnail) => {
    const take = renderWorkflow();
    await take.recordTake(seconds);
    expect(take.current().workflow.thumbnailUrl).toBe(thumbnail);
    await take.choose("squat", "Squat");
    expect(take.saveVideoFile).toHaveBeenCalledWith("video-1", expect.any(Blob), thumbnail);
  });

  it("gets its thumbnail when the exercise is chosen before the pick was due", async () => {
    const take = renderWorkflow();
    await act(() => take.current().workflow.handleRecordClick());
    await act(() => vi.advanceTimersByTimeAsync(4000));
    await act(() => take.current().workflow.handleRecordClick());
    act(() => take.current().setRecordedBlob(webm()));
    await take.choose("squat", "Squat");
    expect(take.saveVideoFile).toHaveBeenCalledWith("video-1", expect.any(Blob), "data:image/jpeg;base64,at-2s");
  });

  it("stores the duration the recorder settles on after the file arrived", async () => {
    const take = renderWorkflow();
    await take.recordTake(5);
    // The closing status gives the video's own length.
    act(() => take.current().setDuration(4.96));
    await take.choose("squat", "Squat");
    expect(take.saveVideoMetadata).toHaveBeenCalledWith(expect.objectContaining({ duration: 4.96 }));
  });

  it("never reuses a file name, of a stored take or of one filed in this visit", async () => {
    const take = renderWorkflow({ existingFilenames: ["squat-2026-03-16-10-00-00-Monday.webm"] });
    await take.recordTake(0.3);
    await take.choose("squat", "Squat");
    await take.recordTake(0.3);
    await take.choose("squat", "Squat");
    expect(take.saveVideoMetadata.mock.calls.map(([params]) => (params as { filename: string }).filename)).toEqual([
      "squat-2026-03-16-10-00-00-Monday-2.webm",
      "squat-2026-03-16-10-00-00-Monday-3.webm",
    ]);
  });

  it("is filed, and its exercise marked as used, once when the exercise is chosen twice", async () => {
    const take = renderWorkflow();
    await take.recordTake(2);
    await act(async () => {
      void take.current().workflow.handleExerciseSelect({ id: "squat", name: "Squat" });
      void take.current().workflow.handleExerciseSelect({ id: "lunge", name: "Lunge" });
    });
    // A third choice after the take was filed finds no take at all.
    await take.choose("plank", "Plank");
    expect(take.saveVideoMetadata).toHaveBeenCalledTimes(1);
    expect(take.saveVideoFile).toHaveBeenCalledTimes(1);
    expect(take.markAsUsed.mock.calls).toEqual([["squat"]]);
  });
});

describe("a filed take's file in memory", () => {
  function pendingUpload(take: ReturnType<typeof renderWorkflow>) {
    let end!: { resolve: () => void; reject: (error: Error) => void };
    take.saveVideoFile.mockImplementationOnce(
      () => new Promise<void>((resolve, reject) => (end = { resolve, reject })),
    );
    return (outcome: "saved" | "failed") =>
      act(async () => (outcome === "saved" ? end.resolve() : end.reject(new Error("disk full"))));
  }

  it.each(["saved", "failed"] as const)(
    "stays while its upload runs and goes once it has %s with no page showing it",
    async (outcome) => {
      const take = renderWorkflow();
      const end = pendingUpload(take);
      await take.recordTake(2);
      await take.choose("squat", "Squat");
      expect(take.current().takeFiles.heldUrl("video-1")).toBe("blob:take-1");
      expect(revoked).toEqual([]);
      await end(outcome);
      expect(revoked).toEqual(["blob:take-1"]);
    },
  );

  it("stays after its upload for the review page that shows it, and goes when it is left", async () => {
    const take = renderWorkflow();
    const end = pendingUpload(take);
    await take.recordTake(2);
    await take.choose("squat", "Squat");
    const leave = take.current().takeFiles.show("video-1", "blob:take-1")!;
    await end("saved");
    expect(revoked).toEqual([]);
    await act(async () => leave());
    expect(revoked).toEqual(["blob:take-1"]);
  });
});

describe("a take that is not filed", () => {
  it("when cancelled during the recording leaves no chooser, row, file or stopped event", async () => {
    const take = renderWorkflow();
    await act(() => take.current().workflow.handleRecordClick());
    await act(() => vi.advanceTimersByTimeAsync(3000));
    act(() => take.current().workflow.setRecordingCancelled(true));
    await act(() => take.current().workflow.handleRecordClick());
    act(() => take.current().setRecordedBlob(webm()));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(take.clearRecordingSpy).toHaveBeenCalled();
    expect(take.current().workflow.showExerciseModal).toBe(false);
    expect(take.current().workflow.thumbnailUrl).toBe("");
    expect(take.current().workflow.recordingCancelled).toBe(false);
    expect(take.saveVideoMetadata).not.toHaveBeenCalled();
    expect(vi.mocked(captureEvent).mock.calls.map(([event]) => event)).not.toContain("recording_stopped");
  });

  it("when its chooser is closed frees the file's object URL", async () => {
    const take = renderWorkflow();
    await take.recordTake(2);
    act(() => {
      take.current().workflow.setShowExerciseModal(false);
      take.current().clearRecording();
    });
    expect(revoked).toEqual(["blob:take-1"]);
    expect(take.saveVideoMetadata).not.toHaveBeenCalled();
  });

  it("when its row cannot be stored stays in memory and asks again", async () => {
    const take = renderWorkflow();
    await take.recordTake(2);
    take.saveVideoMetadata.mockRejectedValueOnce(new Error("database is locked"));
    await take.choose("squat", "Squat");
    expect(toast.error).toHaveBeenCalledWith("Failed to save video");
    expect(take.saveVideoFile).not.toHaveBeenCalled();
    expect(take.clearRecordingSpy).not.toHaveBeenCalled();
    expect(take.current().workflow.showExerciseModal).toBe(true);

    await take.choose("lunge", "Lunge");
    expect(take.saveVideoFile).toHaveBeenCalledTimes(1);
    expect(take.onPreviewOpen).toHaveBeenCalledTimes(1);
    // Only the exercise it was filed under counts it.
    expect(take.markAsUsed.mock.calls).toEqual([["lunge"]]);
  });

  it("tells when its upload fails", async () => {
    const take = renderWorkflow();
    await take.recordTake(2);
    take.saveVideoFile.mockRejectedValueOnce(new Error("disk full"));
    await take.choose("squat", "Squat");
    expect(toast.error).toHaveBeenCalledWith("Failed to save recording. Please record again.");
  });
});

describe("the recording events", () => {
  const events = () => vi.mocked(captureEvent).mock.calls;

  it("tell the start and the stop with the machine's figures", async () => {
    const take = renderWorkflow();
    await take.recordTake(3);
    expect(take.resetRecordingTimer).toHaveBeenCalledTimes(1);
    expect(events()).toEqual([
      ["recording_started", { cpu_percent: 12.5, app_memory_mb: 300.1 }],
      ["recording_stopped", { duration_seconds: 3, cpu_percent: 12.5, app_memory_mb: 300.1 }],
    ]);
  });

  it("go without the figures when they cannot be had", async () => {
    vi.mocked(getSystemPerformance).mockResolvedValue(null);
    const take = renderWorkflow();
    await take.recordTake(1);
    expect(events()).toEqual([
      ["recording_started", {}],
      ["recording_stopped", { duration_seconds: 1 }],
    ]);
  });

  it.each([
    ["analytics is off", { analytics: false, refuseStart: false }],
    ["the recorder refuses to start", { analytics: true, refuseStart: true }],
  ])("are not sent when %s", async (_case, { analytics, refuseStart }) => {
    vi.mocked(isAnalyticsEnabled).mockReturnValue(analytics);
    const take = renderWorkflow({ refuseStart });
    await act(() => take.current().workflow.handleRecordClick());
    expect(events()).toEqual([]);
  });
});

it("logs the missing canvas and samples nothing", async () => {
  const take = renderWorkflow({ canvas: false });
  await take.recordTake(3);
  expect(console.error).toHaveBeenCalledWith("[RECORDING_WORKFLOW] Canvas ref not available");
  expect(take.current().workflow.thumbnailUrl).toBe("");
});
