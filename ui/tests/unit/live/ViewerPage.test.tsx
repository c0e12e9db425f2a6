import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useCallback, useState, type ReactNode } from "react";
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from "react-router";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RehabSession } from "../../../src/hooks/useRehabSession";
import type { UseCFRRecordingOptions } from "../../../src/hooks/useCFRRecording";
import type { Camera } from "../../../src/lib/signaling/cameraLinks";

// The live session, the recorder and the stores are stand-ins the test steers; the page's own
// hooks, the presets, the swap and the page frame's shortcuts are real.
let session: RehabSession;
vi.mock("../../../src/providers/RehabSessionProvider", () => ({
  useRehabSessionContext: () => ({ session }),
}));

const recorder = {
  options: null as UseCFRRecordingOptions | null,
  finish: (_blob: Blob | null) => {},
  startRecording: vi.fn(),
  stopRecording: vi.fn(),
  clearRecording: vi.fn(),
};
vi.mock("../../../src/hooks/useCFRRecording", () => ({
  useCFRRecording: (options: UseCFRRecordingOptions) => {
    const [isRecording, setIsRecording] = useState(false);
    const [isFinishing, setIsFinishing] = useState(false);
    const [recordedBlob, setRecordedBlob] = useState<Blob | null>(null);
    const [recordingStartTime, setStart] = useState<Date | null>(null);
    recorder.options = options;
    recorder.finish = (blob) => {
      setIsFinishing(false);
      setRecordedBlob(blob);
    };
    const startRecording = useCallback(async () => {
      recorder.startRecording();
      setStart(new Date());
      setIsRecording(true);
      return true;
    }, []);
    const stopRecording = useCallback(async () => {
      recorder.stopRecording();
      setIsRecording(false);
      setIsFinishing(true);
    }, []);
    const clearRecording = useCallback(() => {
      recorder.clearRecording();
      setRecordedBlob(null);
    }, []);
    return {
      isRecording,
      isFinishing,
      recordedBlob,
      recordingStartTime,
      recordingDuration: 1,
      recordingStatus: null,
      startRecording,
      cancelPendingStart: () => false,
      stopRecording,
      clearRecording,
      requestEncoderStatus: () => {},
      engine: "webcodecs",
    };
  },
}));

let settingsLoading = false;
vi.mock("../../../src/hooks/useSettings", async () => {
  const { DEFAULT_SETTINGS } = await import("../../../src/lib/appSettings");
  return {
    useSettings: () => ({ ...DEFAULT_SETTINGS, settings: DEFAULT_SETTINGS, isLoading: settingsLoading }),
  };
});
const squat = { id: "squat", name: "Squat", isActive: true, displayOrder: 1, lastUsed: null, useCount: 0, createdAt: null };
vi.mock("../../../src/hooks/useNativeExercises", () => ({
  useNativeExercises: () => ({
    exercises: [squat],
    markAsUsed: async () => {},
    defaultExercise: squat,
    addExercise: async () => {},
  }),
}));
const library = {
  saveVideoMetadata: vi.fn(async () => "video-new"),
  saveVideoFile: vi.fn(async () => {}),
  loadVideos: vi.fn(),
};
vi.mock("../../../src/hooks/useNativeVideoLibrary", () => ({
  useNativeVideoLibrary: () => ({ allVideosMetadata: [], ...library }),
}));

// The frame: only its shortcuts, with the real rule that a key the page stopped never arrives,
// and its controls with the statistics overlay off.
vi.mock("../../../src/layouts/BaseLayout", async () => {
  const { useGlobalShortcuts } = await import("../../../src/layouts/globalShortcuts");
  const { ModalControlsContext } = await import("../../../src/layouts/ModalControlsContext");
  const controls = {
    onInfoClick() {},
    onDebugClick() {},
    onHelpClick() {},
    webrtcStatsEnabled: false,
    setWebRTCStatsEnabled() {},
  };
  return {
    BaseLayout: ({ children }: { children: ReactNode }) => {
      const navigate = useNavigate();
      useGlobalShortcuts({
        pathname: useLocation().pathname,
        navigate: (path) => void navigate(path),
        openInfo() {},
        openDebug() {},
        openHelp() {},
        toggleWebRTCStats() {},
      });
      return <ModalControlsContext.Provider value={controls}>{children}</ModalControlsContext.Provider>;
    },
  };
});
vi.mock("../../../src/layouts/NavigationHeader", () => ({ NavigationHeader: () => <header /> }));
vi.mock("../../../src/Components/QRCodeWithLogo", () => ({
  QRCodeWithLogo: ({ value }: { value: string }) => <div role="img" aria-label="Pairing QR code" data-value={value} />,
}));
vi.mock("../../../src/Components/live/ExerciseListOverlay", () => ({ ExerciseListOverlay: () => null }));
// The chooser as a host sees it: open or not, a choice, a close.
vi.mock("../../../src/Components/ExerciseSelectionModal", () => ({
  ExerciseSelectionModal: (props: {
    open: boolean;
    onOpenChange: (open: boolean) => void;
    onSelect: (exercise: typeof squat) => void;
  }) =>
    props.open ? (
      <div role="dialog" data-state="open" aria-label="Which exercise was this?">
        <button onClick={() => props.onSelect(squat)}>Squat</button>
        <button onClick={() => props.onOpenChange(false)}>Close</button>
      </div>
    ) : null,
}));

import { ViewerPage } from "../../../src/pages/ViewerPage";
import { TakeFilesProvider } from "../../../src/providers/TakeFilesProvider";

const camera = (number: number): Camera => ({
  uuid: `cam-${number}`,
  number,
  label: `Camera ${number}`,
  connected: true,
  width: 1280,
  height: 720,
  orientation: "landscape",
});

function liveSession(cameras: Camera[], flags: Partial<RehabSession> = {}): RehabSession {
  return {
    wsStatus: { message: "", color: "" } as never,
    cameras: new Map(cameras.map((entry) => [entry.uuid, entry])),
    videoRefs: { current: new Map() },
    peerConnectionsRef: { current: new Map() },
    connectionTimingsRef: { current: new Map() },
    disconnectReasonsRef: { current: new Map() },
    hasRemotePeer: false,
    sessionStarted: false,
    networkMismatch: false,
    qrUrl: "https://pair.example/connect/ABC123",
    sessionCode: "ABC123",
    sessionTime: "00:00:05",
    ...flags,
  } as RehabSession;
}

function Where() {
  return <output aria-label="path">{useLocation().pathname}</output>;
}

function renderPage(initial: RehabSession) {
  session = initial;
  const tree = () => (
    <TakeFilesProvider>
      <MemoryRouter initialEntries={["/"]}>
        <Routes>
          <Route path="/" element={<ViewerPage />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </TakeFilesProvider>
  );
  const view = render(tree());
  return {
    ...view,
    update(next: RehabSession) {
      session = next;
      view.rerender(tree());
    },
  };
}

const canvas = () => screen.queryByRole("img", { name: /^Live view/ });
const press = (key: string) =>
  act(() => {
    fireEvent.keyDown(document.body, { key });
  });
const elapse = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 2, 16, 10, 0, 0) });
  for (const level of ["log", "info", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(toast, "warning");
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  URL.createObjectURL = vi.fn(() => "blob:take");
  URL.revokeObjectURL = vi.fn();
  for (const spy of [recorder.startRecording, recorder.stopRecording, recorder.clearRecording]) spy.mockClear();
  localStorage.clear();
  settingsLoading = false;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the live view's switch from pairing to the feed", () => {
  it("shows the pairing code until a camera streams", () => {
    renderPage(liveSession([]));
    expect(screen.getByRole("heading", { name: "Connect Your Phone" })).toBeDefined();
    expect(screen.getByRole("img", { name: "Pairing QR code" }).dataset.value).toBe(
      "https://pair.example/connect/ABC123",
    );
    expect(canvas()).toBeNull();
  });

  it("shows a page opened with phones streaming at once, naming the cameras shown", () => {
    renderPage(liveSession([camera(1), camera(2)]));
    expect(canvas()?.getAttribute("aria-label")).toBe("Live view: Camera 1, Camera 2");
    expect(screen.getByRole("button", { name: "Library" })).toBeDefined();
  });

  it("gives the recorder no camera until the stored settings are read", () => {
    settingsLoading = true;
    const page = renderPage(liveSession([camera(1)]));
    expect(recorder.options?.cameras).toEqual([]);
    settingsLoading = false;
    page.update(liveSession([camera(1)]));
    expect(recorder.options?.cameras).toEqual(["cam-1"]);
  });

  it("waits 700 ms after pairing so that both ticks are seen", async () => {
    const { update } = renderPage(liveSession([], { hasRemotePeer: true, sessionStarted: true }));
    expect(screen.getByRole("heading", { name: "Phone Connected" })).toBeDefined();
    update(liveSession([camera(1)], { hasRemotePeer: true, sessionStarted: true }));
    await elapse(699);
    expect(canvas()).toBeNull();
    await elapse(1);
    expect(canvas()?.getAttribute("aria-label")).toBe("Live view: Camera 1");
  });

  it("hints at the network after 15 s of a started session without a picture", async () => {
    renderPage(liveSession([], { hasRemotePeer: true, sessionStarted: true }));
    const hint = () => screen.getByText(/^Taking a while\?/).getAttribute("aria-hidden");
    await elapse(14_999);
    expect(hint()).toBe("true");
    await elapse(1);
    expect(hint()).toBe("false");
  });
});

describe("a take on the live view", () => {
  it("survives the loss of the last camera until it is discarded", async () => {
    const { update } = renderPage(liveSession([camera(1)]));
    await press(" ");
    expect(recorder.startRecording).toHaveBeenCalledTimes(1);
    update(liveSession([]));
    expect(toast.warning).toHaveBeenCalledWith("Camera disconnected", {
      description: "A camera disconnected during recording. Press Space to stop recording if needed.",
    });
    expect(canvas()).not.toBeNull();

    await press(" ");
    expect(recorder.stopRecording).toHaveBeenCalledTimes(1);
    expect(canvas()).not.toBeNull();
    act(() => recorder.finish(new Blob(["take"], { type: "video/webm" })));
    const chooser = screen.getByRole("dialog", { name: "Which exercise was this?" });
    expect(canvas()).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(chooser.isConnected).toBe(false);
    expect(recorder.clearRecording).toHaveBeenCalled();
    expect(canvas()).toBeNull();
    expect(screen.getByRole("heading", { name: "Connect Your Phone" })).toBeDefined();
  });

  it("ignores Space and offers no way out while finishing and while the chooser is open; a choice opens the review page", async () => {
    renderPage(liveSession([camera(1)]));
    await press(" ");
    await press(" ");
    await press(" ");
    expect(recorder.startRecording).toHaveBeenCalledTimes(1);
    expect(recorder.stopRecording).toHaveBeenCalledTimes(1);
    // Leaving now would lose the take.
    expect(screen.queryByRole("button", { name: "Library" })).toBeNull();
    act(() => recorder.finish(new Blob(["take"], { type: "video/webm" })));
    await press(" ");
    expect(recorder.startRecording).toHaveBeenCalledTimes(1);

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Squat" }));
    });
    expect(screen.getByRole("status", { name: "path" }).textContent).toBe("/preview/video-new");
  });

  it("keeps L from the frame during a take, and cancels the take on Escape", async () => {
    renderPage(liveSession([camera(1)]));
    await press(" ");
    await press("l");
    expect(canvas()).not.toBeNull();
    await press("Escape");
    expect(recorder.options?.cancelRef.current).toBe(true);
    expect(recorder.stopRecording).toHaveBeenCalledTimes(1);
    act(() => recorder.finish(new Blob(["take"], { type: "video/webm" })));
    expect(recorder.clearRecording).toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();

    await press("l");
    expect(screen.getByRole("status", { name: "path" }).textContent).toBe("/library");
  });
});

describe("closing the window during a take", () => {
  const asksOnClose = () => !window.dispatchEvent(new Event("beforeunload", { cancelable: true }));

  it("asks from the record key until the take's file is saved, and not before or after", async () => {
    let saved = () => {};
    library.saveVideoFile.mockImplementationOnce(() => new Promise<void>((done) => (saved = done)));
    renderPage(liveSession([camera(1)]));
    const asked: [string, boolean][] = [["idle", asksOnClose()]];
    await press(" ");
    asked.push(["recording", asksOnClose()]);
    await press(" ");
    asked.push(["finishing", asksOnClose()]);
    act(() => recorder.finish(new Blob(["take"], { type: "video/webm" })));
    asked.push(["waiting for its exercise", asksOnClose()]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Squat" }));
    });
    expect(screen.getByRole("status", { name: "path" }).textContent).toBe("/preview/video-new");
    asked.push(["filed, its file uploading", asksOnClose()]);
    await act(async () => saved());
    asked.push(["saved", asksOnClose()]);
    expect(asked).toEqual([
      ["idle", false],
      ["recording", true],
      ["finishing", true],
      ["waiting for its exercise", true],
      ["filed, its file uploading", true],
      ["saved", false],
    ]);
  });
});

describe("the live view's own controls", () => {
  it("hide on F, all but the recording border", async () => {
    renderPage(liveSession([camera(1)]));
    await press(" ");
    expect(screen.getByRole("timer", { name: "Recording time" })).toBeDefined();
    await press("f");
    expect(screen.queryByRole("timer")).toBeNull();
    expect(screen.queryByRole("button", { name: "Stop recording" })).toBeNull();
    expect(canvas()?.className).toContain("border-[10px]");
    await press("F");
    expect(screen.getByRole("button", { name: "Stop recording" })).toBeDefined();
  });

  it("toggle the stored swap on U for a side-by-side pair of unlike shapes, whose button stays hidden", async () => {
    localStorage.setItem("mendora_selected_view_id", "view3");
    const portrait = { ...camera(2), width: 720, height: 1280, orientation: "portrait" as const };
    renderPage(liveSession([camera(1), portrait]));
    await elapse(20);
    await press("u");
    await elapse(20);
    expect(localStorage.getItem("mendora_camera_swapped")).toBe("true");
    expect(screen.queryByTitle("Swap cameras (U)")).toBeNull();
  });

  it("select a preset by its digit, and none that does not exist", async () => {
    renderPage(liveSession([camera(1)]));
    await elapse(20);
    await press("3");
    await press("4");
    await elapse(20);
    expect(localStorage.getItem("mendora_selected_view_id")).toBe("view1");
  });
});
