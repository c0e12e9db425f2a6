import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { Link, MemoryRouter, Route, Routes } from "react-router";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../src/lib/analytics", async (original) => ({
  ...(await original<typeof import("../../../src/lib/analytics")>()),
  captureEvent: vi.fn(() => true),
}));
// The animation engine draws on a canvas jsdom lacks; what it is asked to play is what counts.
vi.mock("lottie-react", () => ({
  LottieLight: (props: { src: string; loop: boolean }) => (
    <div data-testid="success-animation" data-src={props.src} data-loop={String(props.loop)} />
  ),
}));

import { ExportModal } from "../../../src/Components/ExportModal";
import { captureEvent } from "../../../src/lib/analytics";
import type { NativeEvent } from "../../../src/lib/nativeBridge";
import { createQueryClient } from "../../../src/lib/queryClient";
import { ExportRunProvider } from "../../../src/providers/ExportRunProvider";
import type { ExportProgress } from "../../../src/lib/exportRun";
import { stubBrowserOnlyApis } from "../shell/domStubs";
import type { NativeStandIn } from "../sqlBridge";
import { endStoreTest, settle, startStoreTest } from "../stores/storeHarness";

const DESKTOP = "/home/pat/Desktop";
const CHOSEN = "/home/pat/exports/knee.zip";
const ZIP = "/data/temp/mar-16-2026.zip";

let native: NativeStandIn;
let onOpenChange: ReturnType<typeof vi.fn<(open: boolean) => void>>;
let saveAnswer: () => unknown;
let exportCall: { resolve(path: string): void; reject(text: string): void } | null;
let copyFailure: string | null;
const handlers = new Map<string, Set<(event: NativeEvent) => void>>();

function emit(payload: Partial<ExportProgress>) {
  const full: ExportProgress = {
    status: "processing",
    current_video_index: 0,
    total_videos: 3,
    current_video_progress: 0,
    overall_progress: 0,
    error_message: null,
    zip_path: null,
    ...payload,
  };
  act(() => {
    for (const handler of handlers.get("export-progress") ?? []) {
      handler({ event: "export-progress", payload: full });
    }
  });
}

const completed = (): Partial<ExportProgress> => ({
  status: "completed",
  current_video_index: 3,
  overall_progress: 100,
  current_video_progress: 100,
  zip_path: ZIP,
});

beforeEach(async () => {
  native = await startStoreTest();
  stubBrowserOnlyApis();
  vi.spyOn(toast, "info");
  vi.spyOn(toast, "success");
  vi.spyOn(toast, "error");
  vi.mocked(captureEvent).mockClear();
  onOpenChange = vi.fn();
  saveAnswer = () => CHOSEN;
  exportCall = null;
  copyFailure = null;
  handlers.clear();

  const bridge = window.__QUORBIS__!;
  vi.mocked(bridge.event.listen).mockImplementation(async (event, handler) => {
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => void set.delete(handler);
  });
  native.override("plugin:path|desktop_dir", () => DESKTOP);
  native.override("plugin:path|sep", () => "/");
  native.override("plugin:dialog|save", () => saveAnswer());
  native.override(
    "start_batch_export",
    () =>
      new Promise((resolve, reject) => {
        exportCall = { resolve, reject };
      }),
  );
  native.override("copy_file", () => {
    if (copyFailure) throw copyFailure;
    return null;
  });
  native.override("reveal_file_in_finder", () => null);

  native.db.run("INSERT INTO exercises (id, name, display_order) VALUES ('squat', 'Squat', 1)");
  const rows: Array<[string, string | null, number, string | null, number | null, number | null]> = [
    ["video-3", "squat", 3_000, "Knees out", null, null],
    ["video-2", "gone", 2_000, null, 3, null],
    ["video-1", "squat", 1_000, "", null, null],
  ];
  for (const [id, exercise, seconds, comment, trimStart, trimEnd] of rows) {
    native.db.run(
      "INSERT INTO videos (id, filename, exercise_id, timestamp, duration, marked_for_export, " +
        "comment, trim_start, trim_end) VALUES (?, ?, ?, ?, 12, 1, ?, ?, ?)",
      [id, `${id}.webm`, exercise, seconds, comment, trimStart, trimEnd],
    );
  }
});

afterEach(async () => {
  // The run outlives the dialog and the tree: one left going would still be listening and
  // waiting for its answer in the next test.
  if (exportCall) {
    exportCall.reject("test over");
    await settle();
  }
  endStoreTest();
});

// The library as far as the dialog needs it: a button that opens it, a way out, and the review
// route; the run is held above the routes, as in the app.
function Host() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Review & Export
      </button>
      <Link to="/">Live View</Link>
      <ExportModal
        open={open}
        onOpenChange={(next) => {
          onOpenChange(next);
          setOpen(next);
        }}
      />
    </>
  );
}

async function openDialog() {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <ExportRunProvider>
        <MemoryRouter initialEntries={["/library"]}>
          <Routes>
            <Route path="/" element={<Link to="/library">Library</Link>} />
            <Route path="/library" element={<Host />} />
            <Route path="/preview/:videoId" element={<p>review page</p>} />
          </Routes>
        </MemoryRouter>
      </ExportRunProvider>
    </QueryClientProvider>,
  );
  await settle();
}

const dialog = () => screen.queryByTestId("export-dialog");
const phase = () => dialog()?.dataset.phase;
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const calls = (command: string) =>
  native.calls.filter((call) => call.command === command).map((call) => call.args);
const marked = () =>
  native.rows<{ id: string }>("SELECT id FROM videos WHERE marked_for_export = 1").map((r) => r.id);

async function click(name: string) {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
}

async function reopen() {
  await click("Review & Export");
}

async function go(link: "Live View" | "Library") {
  fireEvent.click(screen.getByRole("link", { name: link }));
  await settle();
}

describe("reviewing the marked takes", () => {
  it("shows them newest first with the trimmed length and the trim dot", async () => {
    await openDialog();
    expect(phase()).toBe("idle");
    expect(screen.getByText("3 videos")).toBeTruthy();
    const tiles = [...document.querySelectorAll<HTMLElement>("[data-export-video]")];
    expect(tiles.map((tile) => tile.dataset.exportVideo)).toEqual(["video-3", "video-2", "video-1"]);
    const [newest, trimmed] = tiles as [HTMLElement, HTMLElement];
    expect(within(trimmed).getByText("0:09")).toBeTruthy();
    expect(within(trimmed).queryByLabelText("Trimmed")).toBeTruthy();
    expect(within(newest).getByText("0:12")).toBeTruthy();
    expect(within(newest).queryByLabelText("Trimmed")).toBeNull();
  });

  it("removing a take unmarks it, and removing the last closes the dialog", async () => {
    await openDialog();
    for (const id of ["video-3", "video-2"]) {
      const tile = document.querySelector<HTMLElement>(`[data-export-video="${id}"]`)!;
      fireEvent.click(within(tile).getByRole("button", { name: "Remove from export" }));
      await settle();
    }
    expect(marked()).toEqual(["video-1"]);
    expect(screen.getByText("1 video")).toBeTruthy();
    expect(screen.queryByText("review page")).toBeNull();
    expect(onOpenChange).not.toHaveBeenCalled();

    await click("Remove from export");
    expect(marked()).toEqual([]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("a thumbnail opens its take on the review page", async () => {
    await openDialog();
    const tile = document.querySelector<HTMLElement>('[data-export-video="video-2"]')!;
    fireEvent.click(within(tile).getByRole("button", { name: "Open video" }));
    await settle();
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(screen.getByText("review page")).toBeTruthy();
  });

  it("the other destinations only say they are coming", async () => {
    await openDialog();
    for (const [label, destination] of [
      ["Google Drive", "google_drive"],
      ["Dropbox", "dropbox"],
      ["Email", "email_physio"],
    ] as const) {
      await click(label);
      expect(captureEvent).toHaveBeenLastCalledWith("export_destination_clicked", { destination });
    }
    expect(toast.info).toHaveBeenCalledTimes(3);
    expect(toast.info).toHaveBeenCalledWith("Coming Soon", {
      description: "This export destination is coming in a future update.",
    });
    expect(calls("start_batch_export")).toEqual([]);
  });
});

describe("an export from start to finish", () => {
  it("asks where, sends the takes and notes, follows the progress, copies, then clears the marks", async () => {
    await openDialog();
    await click("Save to Folder");

    expect(calls("plugin:dialog|save")).toEqual([
      {
        options: {
          defaultPath: `${DESKTOP}/mar-16-2026.zip`,
          filters: [{ name: "ZIP", extensions: ["zip"] }],
        },
      },
    ]);
    const [request] = calls("start_batch_export");
    expect(request?.markdownContent).toBe(
      "# Exercise Notes - March 16, 2026\n\n" +
        "## Squat\n\nKnees out\n\n" +
        "## Unknown Exercise\n\n- No comments\n\n",
    );
    const record = (id: string, name: string, start: number, ms: number, comment: string | null) => ({
      id,
      filename: `${id}.webm`,
      exercise_name: name,
      trim_start: start,
      trim_end: 12,
      timestamp: ms,
      comment,
    });
    expect(request?.videos).toEqual([
      record("video-3", "Squat", 0, 3_000_000, "Knees out"),
      record("video-2", "Unknown", 3, 2_000_000, null),
      record("video-1", "Squat", 0, 1_000_000, null),
    ]);

    expect(phase()).toBe("exporting");
    expect(screen.getByText("Exporting...")).toBeTruthy();
    expect(screen.queryByTestId("export-progress-count")).toBeNull();
    const bar = () => screen.getByRole("progressbar").getAttribute("aria-valuenow");
    expect(bar()).toBe("0");
    emit({ current_video_index: 0 });
    expect(screen.getByTestId("export-progress-count").textContent).toBe("0 of 3");
    emit({ current_video_index: 2, overall_progress: 50 });
    expect(screen.getByTestId("export-progress-count").textContent).toBe("2 of 3");
    expect(bar()).toBe("50");
    expect(marked()).toHaveLength(3);

    emit(completed());
    await settle();
    expect(calls("copy_file")).toEqual([{ sourcePath: ZIP, destinationPath: CHOSEN }]);
    expect(marked()).toEqual([]);
    expect(captureEvent).toHaveBeenCalledWith("export_completed", { video_count: 3 });
    expect(phase()).toBe("complete");
    expect(screen.getByText("3 videos exported")).toBeTruthy();
    expect(screen.getByTestId("success-animation").dataset).toMatchObject({
      src: "/animations/success.json",
      loop: "false",
    });

    // The command's own answer comes after the event: nothing happens twice.
    exportCall!.resolve(ZIP);
    exportCall = null;
    await settle();
    expect(calls("copy_file")).toHaveLength(1);
    expect(captureEvent).toHaveBeenCalledTimes(1);

    await click("Show in Finder");
    expect(calls("reveal_file_in_finder")).toEqual([{ filePath: CHOSEN }]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(handlers.get("export-progress")?.size ?? 0).toBe(0);
  });

  it("completes on the command's answer when the completion event is lost", async () => {
    await openDialog();
    await click("Save to Folder");
    exportCall!.resolve(ZIP);
    exportCall = null;
    await settle();
    expect(calls("copy_file")).toEqual([{ sourcePath: ZIP, destinationPath: CHOSEN }]);
    expect(phase()).toBe("complete");
  });

  it("a cancelled save dialog starts nothing and leaves the review as it was", async () => {
    saveAnswer = () => null;
    await openDialog();
    await click("Save to Folder");
    expect(calls("plugin:dialog|save")).toHaveLength(1);
    expect(calls("start_batch_export")).toEqual([]);
    expect(phase()).toBe("idle");
    expect(alertText()).toBeNull();
    expect(document.querySelectorAll("[data-export-video]")).toHaveLength(3);
  });
});

describe("failures", () => {
  it.each([
    {
      case: "a missing take: no event, the refusal's text",
      run: () => exportCall!.reject("Video file not found: video-2.webm"),
      shown: "Video file not found: video-2.webm",
    },
    {
      case: "a failed conversion: the refusal's cause replaces the event's text",
      run: () => {
        emit({ status: "failed", current_video_index: 2, error_message: "Failed to process video 2: E" });
        expect(alertText()).toBe("Failed to process video 2: E");
        exportCall!.reject("E");
      },
      shown: "E",
    },
    {
      case: "FFmpeg missing",
      run: () => exportCall!.reject("FFmpeg not found. Please install FFmpeg via Homebrew: brew install ffmpeg"),
      shown: "FFmpeg not found. Please install FFmpeg via Homebrew: brew install ffmpeg",
    },
    {
      case: "a refusal without text",
      run: () => exportCall!.reject(""),
      shown: "Failed to start export",
    },
    {
      case: "a failed event without text, the command still going",
      run: () => emit({ status: "failed", error_message: null }),
      shown: "Export failed",
    },
    {
      case: "the archive cannot be copied to the chosen place: the marks stay",
      run: () => {
        copyFailure = "Failed to copy file: No space left on device (os error 28)";
        emit(completed());
      },
      shown: "Failed to save file: Failed to copy file: No space left on device (os error 28)",
    },
  ])("$case", async ({ run, shown }) => {
    vi.spyOn(console, "error");
    await openDialog();
    await click("Save to Folder");
    run();
    await settle();
    expect(alertText()).toBe(shown);
    expect(phase()).toBe("idle");
    expect(marked()).toHaveLength(3);
    expect(document.querySelectorAll("[data-export-video]")).toHaveLength(3);
    expect(toast.error).not.toHaveBeenCalled();

    // Another try starts clean: the error goes as the save dialog opens, and stays gone when
    // the dialog is cancelled.
    let answer!: (path: string | null) => void;
    saveAnswer = () => new Promise((done) => (answer = done));
    await click("Save to Folder");
    expect(calls("plugin:dialog|save")).toHaveLength(2);
    expect(alertText()).toBeNull();
    await act(async () => answer(null));
    await settle();
    expect(alertText()).toBeNull();
    expect(phase()).toBe("idle");
  });

  it("a throwing save dialog is shown, logged, and the next try clears it", async () => {
    const errors = vi.spyOn(console, "error");
    saveAnswer = () => {
      throw "dialog plugin gone";
    };
    await openDialog();
    await click("Save to Folder");
    expect(alertText()).toBe("dialog plugin gone");
    expect(errors).toHaveBeenCalledWith(
      "[BATCH_EXPORT]",
      "Batch export failed",
      expect.objectContaining({ videoCount: 3 }),
    );

    saveAnswer = () => CHOSEN;
    await click("Save to Folder");
    expect(alertText()).toBeNull();
    expect(phase()).toBe("exporting");
  });

  it("a refused start is logged with the number of takes", async () => {
    const errors = vi.spyOn(console, "error");
    await openDialog();
    await click("Save to Folder");
    exportCall!.reject("Another export is already running: wait for it to finish, then export again");
    exportCall = null;
    await settle();
    expect(errors).toHaveBeenCalledWith(
      "[BATCH_EXPORT]",
      "Failed to start batch export",
      expect.objectContaining({ videoCount: 3 }),
    );
  });
});

describe("closing the dialog while the export runs", () => {
  async function closeWithEscape() {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await settle();
    expect(dialog()).toBeNull();
  }

  async function startAndClose() {
    await openDialog();
    await click("Save to Folder");
    emit({ current_video_index: 1, overall_progress: 33 });
    await closeWithEscape();
    expect(toast.info).toHaveBeenCalledWith("Export continues in the background", {
      description: `The archive will be saved to ${CHOSEN} when it is ready.`,
    });
  }

  it("reopening shows the export still going", async () => {
    await startAndClose();
    await reopen();
    expect(phase()).toBe("exporting");
    expect(screen.getByTestId("export-progress-count").textContent).toBe("1 of 3");
    emit(completed());
    await settle();
    expect(phase()).toBe("complete");
    expect(calls("copy_file")).toEqual([{ sourcePath: ZIP, destinationPath: CHOSEN }]);
  });

  it("a finish while closed still saves the archive, clears the marks and says so", async () => {
    await startAndClose();
    emit(completed());
    await settle();
    expect(calls("copy_file")).toEqual([{ sourcePath: ZIP, destinationPath: CHOSEN }]);
    expect(marked()).toEqual([]);
    expect(toast.success).toHaveBeenCalledWith(
      "Export saved",
      expect.objectContaining({ description: `3 videos exported to ${CHOSEN}` }),
    );
    const options = vi.mocked(toast.success).mock.calls[0]![1] as {
      action: { label: string; onClick(): void };
    };
    expect(options.action.label).toBe("Show in Finder");
    options.action.onClick();
    await settle();
    expect(calls("reveal_file_in_finder")).toEqual([{ filePath: CHOSEN }]);

    // The outcome has been told; the next opening starts from the review.
    await reopen();
    expect(phase()).toBe("idle");
    expect(alertText()).toBeNull();
  });

  it("leaving the library meanwhile loses nothing either", async () => {
    await startAndClose();
    await go("Live View");
    emit({ current_video_index: 2, overall_progress: 66 });
    // Back in the library, the dialog (open from the start here) shows the same run.
    await go("Library");
    expect(phase()).toBe("exporting");
    expect(screen.getByTestId("export-progress-count").textContent).toBe("2 of 3");
    await closeWithEscape();
    await go("Live View");
    emit(completed());
    await settle();
    expect(calls("copy_file")).toEqual([{ sourcePath: ZIP, destinationPath: CHOSEN }]);
    expect(marked()).toEqual([]);
    expect(toast.success).toHaveBeenCalledWith("Export saved", expect.anything());
  });

  it("a failure while closed is told in an error toast", async () => {
    vi.spyOn(console, "error");
    await startAndClose();
    exportCall!.reject("Failed to create zip file: disk full");
    exportCall = null;
    await settle();
    expect(toast.error).toHaveBeenCalledWith("Export failed", {
      description: "Failed to create zip file: disk full",
    });
    expect(marked()).toHaveLength(3);
    await reopen();
    expect(phase()).toBe("idle");
    expect(alertText()).toBeNull();
  });
});
