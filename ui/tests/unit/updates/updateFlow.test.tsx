import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { UpdateOverlay, type UpdateOverlayProps } from "../../../src/Components/UpdateOverlay";
import { INSTALL_FAILED, useAppUpdater } from "../../../src/hooks/useAppUpdater";
import type { NativeUpdate, UpdateDownloadEvent } from "../../../src/lib/nativeBridge";
import { installFakeBridge } from "../fakeBridge";
import { changeBuild, restoreBuild } from "./keyedBuildSettings";

vi.mock("../../../src/config/buildSettings", () => import("./keyedBuildSettings"));

interface Download {
  emit(event: UpdateDownloadEvent): void;
  succeed(): void;
  fail(): void;
}

// An offered update whose downloads the test plays event by event.
function fakeUpdate() {
  const bridge = installFakeBridge();
  const downloads: Download[] = [];
  const update = {
    id: 1,
    version: "2.0.0",
    currentVersion: "1.0.0",
    date: "",
    body: "",
    download: vi.fn(
      (onEvent?: (event: UpdateDownloadEvent) => void) =>
        new Promise<void>((succeed, fail) => {
          downloads.push({
            emit: (event) => onEvent?.(event),
            succeed: () => succeed(),
            fail: () => fail("the download was cut off"),
          });
        }),
    ),
    install: vi.fn(async () => {}),
    downloadAndInstall: vi.fn(async () => {}),
  } satisfies NativeUpdate;
  bridge.updater.check.mockResolvedValue(update);
  const restarts = () =>
    bridge.core.invoke.mock.calls.filter(([command]) => command === "plugin:process|restart");
  return { bridge, update, downloads, restarts };
}

const info = () => vi.mocked(console.info).mock.calls.map((call) => call[1]);

async function offered() {
  const hook = renderHook(() => useAppUpdater());
  await act(async () => {});
  expect(hook.result.current.updateAvailable).toBe(true);
  return hook;
}

beforeEach(() => {
  for (const level of ["log", "error", "warn", "info"] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  restoreBuild();
});

describe("the start-up update check", () => {
  it.each([
    ["offers a newer version", "offer", true, "Update available"],
    ["stays quiet when there is none", null, false, "No updates available"],
  ] as const)("%s", async (_case, answer, available, line) => {
    const bridge = installFakeBridge();
    const update = { version: "2.0.0", currentVersion: "1.0.0" } as NativeUpdate;
    bridge.updater.check.mockResolvedValue(answer ? update : null);
    const hook = renderHook(() => useAppUpdater());
    await act(async () => {});
    expect(hook.result.current.updateAvailable).toBe(available);
    expect(hook.result.current.updateInfo).toBe(answer ? update : null);
    expect(info()).toEqual(["Checking for updates...", line]);
    if (available) {
      expect(console.info).toHaveBeenLastCalledWith("[APP_UPDATER]", "Update available", {
        version: "2.0.0",
        currentVersion: "1.0.0",
      });
    }
  });

  it("only logs a failed check, once per run", async () => {
    const bridge = installFakeBridge();
    bridge.updater.check.mockRejectedValue("the update feed cannot be reached: Connection refused");
    const hook = renderHook(() => useAppUpdater());
    await act(async () => {});
    hook.rerender();
    await act(async () => {});
    expect(bridge.updater.check).toHaveBeenCalledTimes(1);
    expect(hook.result.current.updateAvailable).toBe(false);
    expect(hook.result.current.error).toBeNull();
    expect(console.error).toHaveBeenCalledWith(
      "[APP_UPDATER]",
      "Failed to check for updates",
      expect.objectContaining({ rawError: "the update feed cannot be reached: Connection refused" }),
    );
  });

  it.each([
    ["no update key", { updatePublicKey: "" }],
    ["no update feed", { updateEndpoint: "" }],
  ])("skips the check, without an error, in a build with %s", async (_case, build) => {
    changeBuild(build);
    const bridge = installFakeBridge();
    const hook = renderHook(() => useAppUpdater());
    await act(async () => {});
    expect(bridge.updater.check).not.toHaveBeenCalled();
    expect(hook.result.current.updateAvailable).toBe(false);
    expect(console.error).not.toHaveBeenCalled();
    expect(info()).toEqual(["This build does not check for updates."]);
  });

  it("hides the card for the rest of the run after Later", async () => {
    fakeUpdate();
    const hook = await offered();
    act(() => hook.result.current.dismissUpdate());
    expect(hook.result.current.updateAvailable).toBe(false);
  });
});

describe("installing the update", () => {
  const sized = (length: number): UpdateDownloadEvent => ({
    event: "Started",
    data: { contentLength: length },
  });
  const chunk = (length: number): UpdateDownloadEvent => ({
    event: "Progress",
    data: { chunkLength: length },
  });
  const finished: UpdateDownloadEvent = { event: "Finished" };

  async function installing() {
    const flow = fakeUpdate();
    const hook = await offered();
    const run = { done: false };
    act(() => void hook.result.current.installUpdate().then(() => (run.done = true)));
    // The bar after each event of the download in progress.
    const play = (events: UpdateDownloadEvent[]) =>
      events.map((event) => {
        act(() => flow.downloads.at(-1)!.emit(event));
        return hook.result.current.downloadProgress;
      });
    return { ...flow, hook, run, play };
  }

  it.each([
    ["a known length", [sized(400), chunk(100), chunk(200), chunk(100), finished], [0, 25, 75, 100, 100]],
    ["no length", [{ event: "Started", data: {} }, chunk(100), chunk(300), finished], [0, 0, 0, 100]],
    ["a length of zero", [sized(0), chunk(100), finished], [0, 0, 100]],
    ["more bytes than announced", [sized(100), chunk(150)], [0, 100]],
  ] as const)("with %s shows the bar, then installs and relaunches", async (_case, events, bars) => {
    const flow = await installing();
    expect(flow.hook.result.current.updateState).toBe("downloading");
    expect(flow.play([...events])).toEqual(bars);
    await act(async () => flow.downloads[0]!.succeed());

    expect(flow.run.done).toBe(true);
    expect(flow.update.install).toHaveBeenCalledTimes(1);
    expect(flow.restarts()).toHaveLength(1);
    expect(flow.update.install.mock.invocationCallOrder[0]!).toBeLessThan(
      flow.bridge.core.invoke.mock.invocationCallOrder.at(-1)!,
    );
    expect(info().slice(-2)).toEqual([
      "Downloading update...",
      "Download complete, installing and relaunching...",
    ]);
  });

  it("tries again after 2 s and 4 s, the bar starting from 0 each time", async () => {
    vi.useFakeTimers();
    const flow = await installing();
    const { hook, downloads } = flow;
    expect(flow.play([sized(100), chunk(50)])).toEqual([0, 50]);
    await act(async () => downloads[0]!.fail());
    expect(hook.result.current.updateState).toBe("downloading");

    await act(() => vi.advanceTimersByTimeAsync(1_999));
    expect(downloads).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(downloads).toHaveLength(2);
    expect(hook.result.current.downloadProgress).toBe(0);
    expect(flow.play([sized(100), chunk(80)])).toEqual([0, 80]);
    await act(async () => downloads[1]!.fail());

    await act(() => vi.advanceTimersByTimeAsync(3_999));
    expect(downloads).toHaveLength(2);
    expect(hook.result.current.updateState).toBe("downloading");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(downloads).toHaveLength(3);
    expect(hook.result.current.downloadProgress).toBe(0);
    expect(flow.play([sized(100), chunk(30), chunk(70), finished])).toEqual([0, 30, 100, 100]);
    await act(async () => downloads[2]!.succeed());

    expect(flow.run.done).toBe(true);
    expect(flow.update.install).toHaveBeenCalledTimes(1);
    expect(flow.restarts()).toHaveLength(1);
    expect(hook.result.current.error).toBeNull();
    expect(info()).toEqual([
      "Checking for updates...",
      "Update available",
      "Downloading update...",
      "Download failed, retrying in 2s...",
      "Retrying download (attempt 2/3)...",
      "Download failed, retrying in 4s...",
      "Retrying download (attempt 3/3)...",
      "Download complete, installing and relaunching...",
    ]);
  });

  it("gives up after three failures of download, install or relaunch", async () => {
    vi.useFakeTimers();
    const flow = await installing();
    flow.update.install.mockRejectedValueOnce("the package is refused: bad signature");
    flow.bridge.core.invoke.mockRejectedValue("cannot restart");
    await act(async () => flow.downloads[0]!.fail());
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    await act(async () => flow.downloads[1]!.succeed());
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    await act(async () => flow.downloads[2]!.succeed());

    expect(flow.run.done).toBe(true);
    expect(flow.downloads).toHaveLength(3);
    expect(flow.update.install).toHaveBeenCalledTimes(2);
    expect(flow.restarts()).toHaveLength(1);
    expect(flow.hook.result.current.updateState).toBe("idle");
    expect(flow.hook.result.current.error).toBe(INSTALL_FAILED);
    expect(console.error).toHaveBeenCalledWith(
      "[APP_UPDATER]",
      "Failed to download/install update",
      expect.objectContaining({ rawError: "cannot restart" }),
    );
  });

  it("does nothing while no update is known", async () => {
    const bridge = installFakeBridge();
    const hook = renderHook(() => useAppUpdater());
    await act(async () => {});
    await act(() => hook.result.current.installUpdate());
    expect(hook.result.current.updateState).toBe("idle");
    expect(bridge.core.invoke).not.toHaveBeenCalled();
  });
});

describe("the update card", () => {
  const props = (overrides: Partial<UpdateOverlayProps> = {}): UpdateOverlayProps => ({
    updateInfo: { version: "2.0.0" } as NativeUpdate,
    onInstall: vi.fn(),
    onDismiss: vi.fn(),
    updateState: "idle",
    downloadProgress: 0,
    error: null,
    ...overrides,
  });
  const button = (name: string) => screen.queryByRole<HTMLButtonElement>("button", { name });

  it.each([
    ["offered", {}, "New update available", false, false],
    ["downloading", { updateState: "downloading", downloadProgress: 40 }, null, true, false],
    ["failed", { error: INSTALL_FAILED }, "New update available", null, true],
  ] as const)("%s", (_case, overrides, text, buttonsDisabled, failed) => {
    render(<UpdateOverlay {...props(overrides)} />);
    const card = screen.getByRole("status", { name: "Application update" });
    if (text) expect(card.textContent).toContain(text);
    else expect(card.textContent).not.toContain("New update available");
    const bar = screen.queryByRole("progressbar");
    expect(bar?.getAttribute("aria-valuenow") ?? null).toBe(text ? null : "40");
    expect(screen.queryByText("Failed") !== null).toBe(failed);
    for (const name of ["Later", "Install Now"]) {
      if (buttonsDisabled === null) expect(button(name)).toBeNull();
      else expect(button(name)!.disabled).toBe(buttonsDisabled);
    }
  });

  it("hands Later and Install Now to its owner, and shows nothing without an update", () => {
    const handlers = props();
    const { rerender } = render(<UpdateOverlay {...handlers} />);
    fireEvent.click(button("Later")!);
    fireEvent.click(button("Install Now")!);
    expect(handlers.onDismiss).toHaveBeenCalledTimes(1);
    expect(handlers.onInstall).toHaveBeenCalledTimes(1);
    rerender(<UpdateOverlay {...handlers} updateInfo={null} />);
    expect(screen.queryByRole("status")).toBeNull();
  });
});
