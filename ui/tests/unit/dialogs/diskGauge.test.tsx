import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { LowDiskGauge } from "../../../src/Components/LowDiskGauge";
import { DISK_SPACE_POLL_MS } from "../../../src/hooks/useDiskSpace";
import { formatBytes, formatGB, type DiskSpaceInfo } from "../../../src/lib/diskSpace";
import { installFakeBridge } from "../fakeBridge";
import { stubBrowserOnlyApis } from "../shell/domStubs";

const GiB = 1024 ** 3;

function figures(free: number, total: number, app = 3 * GiB): DiskSpaceInfo {
  return {
    app_total_bytes: app,
    videos_bytes: app - 1024,
    thumbnails_bytes: 512,
    database_bytes: 512,
    disk_total_bytes: total,
    disk_free_bytes: free,
  };
}

let bridge: ReturnType<typeof installFakeBridge>;
let answers: (DiskSpaceInfo | Error)[];

beforeEach(() => {
  vi.useFakeTimers();
  stubBrowserOnlyApis();
  bridge = installFakeBridge();
  answers = [];
  bridge.core.invoke.mockImplementation(async (command) => {
    if (command !== "get_disk_space_info") return null;
    const next = answers.length > 1 ? answers.shift()! : answers[0];
    if (next instanceof Error) throw next;
    return next;
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const diskCalls = () =>
  bridge.core.invoke.mock.calls.filter(([command]) => command === "get_disk_space_info").length;

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

const gauge = () => screen.queryByRole("button", { name: "Low disk space" });

describe("formatters", () => {
  it.each([
    [0, "0 B"],
    [500, "500 B"],
    [1536, "2 KB"],
    [1_572_864, "1.50 MB"],
    [40 * GiB, "40.00 GB"],
    [3 * 1024 ** 4, "3.00 TB"],
    [2048 * 1024 ** 4, "2048.00 TB"],
  ])("formatBytes(%d) is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("formatGB always writes gigabytes with two decimals", () => {
    expect(formatGB(40 * GiB)).toBe("40.00 GB");
    expect(formatGB(512 * 1024 ** 2)).toBe("0.50 GB");
  });
});

describe("LowDiskGauge", () => {
  it.each([
    { case: "8 % free", free: 40 * GiB, total: 500 * GiB, shown: "92%", freeText: "40.00 GB" },
    { case: "just under 10 % free", free: 9.99 * GiB, total: 100 * GiB, shown: "90%", freeText: "9.99 GB" },
    { case: "nothing free", free: 0, total: 100 * GiB, shown: "100%", freeText: "0.00 GB" },
    { case: "exactly 10 % free", free: 10 * GiB, total: 100 * GiB, shown: null, freeText: null },
    { case: "plenty free", free: 250 * GiB, total: 500 * GiB, shown: null, freeText: null },
    { case: "a volume of no size", free: 0, total: 0, shown: null, freeText: null },
  ])("$case", async ({ free, total, shown, freeText }) => {
    answers = [figures(free, total)];
    render(<LowDiskGauge />);
    await settle();

    if (shown === null) {
      expect(gauge()).toBeNull();
      return;
    }
    expect(gauge()?.textContent).toBe(shown);
    // Focus opens the tooltip without its hover delay.
    act(() => {
      fireEvent.focus(gauge()!);
    });
    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toContain(`Disk used${shown}`);
    expect(tip.textContent).toContain(`Free space${freeText}`);
    expect(tip.textContent).toContain("App usage3.00 GB");
    expect(tip.textContent).toContain("Delete older videos to free up space.");
  });

  it("polls at mount and every 10 minutes, keeping the last figures when a poll fails", async () => {
    answers = [figures(40 * GiB, 500 * GiB), new Error("disk gone"), figures(400 * GiB, 500 * GiB)];
    render(<LowDiskGauge />);
    await settle();
    expect(diskCalls()).toBe(1);
    expect(gauge()?.textContent).toBe("92%");

    await act(async () => {
      await vi.advanceTimersByTimeAsync(DISK_SPACE_POLL_MS - 1);
    });
    expect(diskCalls()).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(diskCalls()).toBe(2);
    expect(console.error).toHaveBeenCalledWith(
      "[DISK_SPACE] Failed to get disk space info:",
      expect.anything(),
    );
    expect(gauge()?.textContent).toBe("92%");

    await act(async () => {
      await vi.advanceTimersByTimeAsync(DISK_SPACE_POLL_MS);
    });
    expect(diskCalls()).toBe(3);
    expect(gauge()).toBeNull();
  });

  it("stops polling once unmounted", async () => {
    answers = [figures(40 * GiB, 500 * GiB)];
    const { unmount } = render(<LowDiskGauge />);
    await settle();
    unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * DISK_SPACE_POLL_MS);
    });
    expect(diskCalls()).toBe(1);
  });
});
