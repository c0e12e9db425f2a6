import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { DebugModal } from "../../../src/Components/DebugModal";
import type { Camera } from "../../../src/hooks/useRehabSession";
import { installFakeBridge } from "../fakeBridge";
import { stubBrowserOnlyApis } from "../shell/domStubs";

const MiB = 1024 ** 2;

function camera(uuid: string, number: number, extra: Partial<Camera> = {}): Camera {
  return { uuid, number, label: `Camera ${number}`, connected: true, ...extra };
}

let bridge: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  stubBrowserOnlyApis();
  bridge = installFakeBridge();
  bridge.core.invoke.mockImplementation(async (command, args) => {
    if (command === "get_disk_space_info") {
      return {
        app_total_bytes: 300 * MiB,
        videos_bytes: 250 * MiB,
        thumbnails_bytes: 1536,
        database_bytes: 49 * MiB,
        disk_total_bytes: 500 * 1024 * MiB,
        disk_free_bytes: 40 * 1024 * MiB,
      };
    }
    if (command === "get_recent_logs") {
      const { lines } = args as { lines: number };
      return `[core][INFO] Started\n[core][ERROR] Camera link error\nlines=${lines}`;
    }
    return null;
  });
  for (const level of ["log", "error", "warn", "info"] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function renderDialog(props: Partial<Parameters<typeof DebugModal>[0]> = {}) {
  render(
    <DebugModal
      open
      onOpenChange={() => {}}
      webrtcStatsEnabled={false}
      onWebRTCStatsToggle={() => {}}
      {...props}
    />,
  );
  return screen.getByRole("dialog", { name: "Debug Info" });
}

describe("the debug dialog's system info", () => {
  it("shows the session, its cameras in number order and the storage figures", async () => {
    const dialog = renderDialog({
      sessionId: "K7QP2M",
      wsStatus: { message: "Connected", color: "green" },
      cameras: new Map([
        ["b-uuid", camera("b-uuid", 2, { connected: false })],
        [
          "a-uuid",
          camera("a-uuid", 1, { width: 1280, height: 720, orientation: "landscape", aspectRatio: "1.78" }),
        ],
      ]),
    });

    const code = screen.getByText("K7QP2M");
    expect(code.className).toContain("ph-no-capture");
    expect(screen.getByText("Connected").className).toContain("text-connection-connected");

    const blocks = screen.getAllByTestId("debug-camera").map((block) => block.textContent);
    expect(blocks).toEqual([
      "Camera 1 ● ActiveUUID: a-uuid1280x720 • Landscape • 1.78:1",
      "Camera 2 ● DisconnectedUUID: b-uuid",
    ]);
    expect(screen.getByText("a-uuid").className).toContain("ph-no-capture");

    await waitFor(() => expect(dialog.textContent).toContain("App Usage: 300.00 MB"));
    for (const line of [
      "Videos: 250.00 MB",
      "Thumbnails: 2 KB",
      "Database: 49.00 MB",
      "Disk Capacity: 500.00 GB",
      "Free Space: 40.00 GB",
    ]) {
      expect(dialog.textContent).toContain(line);
    }
  });

  it.each([
    [null, "Unknown", "text-muted-foreground"],
    [{ message: "Connecting...", color: "yellow" as const }, "Connecting...", "text-connection-connecting"],
    [{ message: "Connection error", color: "red" as const }, "Connection error", "text-recording"],
  ])("colours the channel state %o", (wsStatus, text, colour) => {
    renderDialog({ wsStatus });
    expect(screen.getByText(text).className).toContain(colour);
    expect(screen.getByText("No cameras connected")).toBeDefined();
  });
});

describe("the debug dialog's logs", () => {
  it("loads the native log with the line limit and filters it in any letter case", async () => {
    renderDialog();
    act(() => {
      fireEvent.mouseDown(screen.getByRole("tab", { name: "Recent Logs" }));
    });
    const log = await screen.findByTestId("debug-log-text");
    expect(log.textContent).toContain("lines=500");
    expect(bridge.core.invoke).toHaveBeenCalledWith("get_recent_logs", { lines: 500 });

    fireEvent.change(screen.getByPlaceholderText("Search logs..."), { target: { value: "ERROR" } });
    expect(screen.getByTestId("debug-log-text").textContent).toBe("[core][ERROR] Camera link error");

    fireEvent.change(screen.getByPlaceholderText("Search logs..."), { target: { value: "zzz" } });
    expect(screen.getByText('No matching logs found for "zzz"')).toBeDefined();
  });

  it("shows a failed native read as the source's text", async () => {
    bridge.core.invoke.mockImplementation(async (command) => {
      if (command === "get_recent_logs") throw "log directory missing";
      return null;
    });
    renderDialog();
    act(() => {
      fireEvent.mouseDown(screen.getByRole("tab", { name: "Recent Logs" }));
    });
    expect((await screen.findByTestId("debug-log-text")).textContent).toBe(
      "Error loading logs: log directory missing",
    );
    expect(console.error).toHaveBeenCalledWith("Failed to load logs:", "log directory missing");
  });

  it("reads a source when the tab is chosen or the source or limit changes, not on reopening", async () => {
    const props = { onOpenChange: () => {}, webrtcStatsEnabled: false, onWebRTCStatsToggle: () => {} };
    const { rerender } = render(<DebugModal open {...props} />);
    const reads = () =>
      bridge.core.invoke.mock.calls.filter(([command]) => command === "get_recent_logs").map(([, args]) => args);
    act(() => {
      fireEvent.mouseDown(screen.getByRole("tab", { name: "Recent Logs" }));
    });
    expect((await screen.findByTestId("debug-log-text")).textContent).toContain("lines=500");
    expect(reads()).toEqual([{ lines: 500 }]);

    rerender(<DebugModal open={false} {...props} />);
    rerender(<DebugModal open {...props} />);
    await act(async () => {});
    expect(screen.getByTestId("debug-log-text").textContent).toContain("lines=500");
    expect(reads()).toEqual([{ lines: 500 }]);

    fireEvent.keyDown(screen.getByRole("combobox", { name: "Lines" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("option", { name: "1000" }));
    await waitFor(() => expect(screen.getByTestId("debug-log-text").textContent).toContain("lines=1000"));
    act(() => {
      fireEvent.mouseDown(screen.getByRole("tab", { name: "Frontend" }));
    });
    await act(async () => {});
    expect(reads()).toEqual([{ lines: 500 }, { lines: 1000 }]);
  });
});
