import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  StatsForNerdsOverlay,
  type RecordingSettingsSummary,
} from "../../../src/Components/live/StatsForNerdsOverlay";
import type { CameraStats } from "../../../src/hooks/useWebRTCStats";
import type { Camera } from "../../../src/lib/signaling/cameraLinks";
import { getSystemPerformance } from "../../../src/lib/systemPerformance";
import { camera, cameraMap } from "../live/cameraFixtures";

vi.mock("../../../src/lib/systemPerformance", async (original) => ({
  ...(await original<typeof import("../../../src/lib/systemPerformance")>()),
  getSystemPerformance: vi.fn(),
}));

const SETTINGS: RecordingSettingsSummary = {
  frameRate: 60,
  recordingEngine: "webcodecs",
  recordingResolution: "auto",
  recordingCodec: "auto",
  hardwareAcceleration: "no-preference",
  recordingBitrateMbps: 0,
};

const SYSTEM = {
  cpu_percent: 85.04,
  memory_percent: 72.5,
  memory_used_mb: 11878.4,
  memory_total_mb: 16384,
  app_cpu_percent: 12.3,
  app_memory_mb: 819.2,
};

const stats = (fields: Partial<CameraStats> = {}): CameraStats => ({
  framesPerSecond: 29.97,
  width: 1280,
  height: 720,
  codec: "VP8",
  bitrateMbps: 2.34,
  roundTripTime: 0.0234,
  framesDropped: 3,
  packetsLost: 0,
  packetsReceived: 1234567,
  jitter: 0.0046,
  transport: null,
  ...fields,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(getSystemPerformance).mockReset().mockResolvedValue(SYSTEM);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function show({
  table = new Map<string, CameraStats>(),
  cameras = cameraMap() as ReadonlyMap<string, Camera>,
  settings = SETTINGS,
  isRecording = false,
}) {
  return render(
    <StatsForNerdsOverlay
      stats={table}
      cameras={cameras}
      settings={settings}
      isRecording={isRecording}
      sessionTime="00:12:34"
    />,
  );
}

const panel = (name: string) => screen.getByRole("region", { name });
/** The value cell of the row `label` in `region`. */
function row(region: HTMLElement, label: string): HTMLElement {
  const term = within(region).getByText(label, { selector: "dt" });
  return term.nextElementSibling as HTMLElement;
}
const rows = (region: HTMLElement) =>
  Object.fromEntries(
    within(region)
      .queryAllByRole("term")
      .map((term) => [term.textContent, term.nextElementSibling?.textContent]),
  );

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("the statistics overlay", () => {
  it("is left out of screen recordings and lets the pointer through", async () => {
    show({});
    await flush();
    const overlay = panel("Stats for Nerds");
    expect(overlay.className).toContain("ph-no-capture");
    expect(overlay.className).toContain("pointer-events-none");
    expect(within(overlay).getByText("Stats for Nerds (F12)")).toBeTruthy();
  });

  it("shows one panel per camera with a record, with every row", async () => {
    show({
      table: new Map([
        ["a", stats()],
        ["b", stats({ codec: "", bitrateMbps: 0.5, roundTripTime: 0, jitter: 0, packetsLost: 17 })],
        ["gone", stats()],
      ]),
      cameras: cameraMap(camera("a", 1, { label: "Front" }), camera("b", 2, { label: "" })),
    });
    await flush();
    expect(rows(panel("Front"))).toEqual({
      FPS: "30.0",
      Resolution: "1280x720",
      Codec: "VP8",
      Bitrate: "2.3 Mbps",
      RTT: "23ms",
      Dropped: "3 frames",
      Packets: "1,234,567",
      Jitter: "4.6ms",
    });
    const second = panel("Camera 2");
    expect(rows(second)).toMatchObject({
      Codec: "negotiating...",
      Bitrate: "500 kbps",
      RTT: "\u2014",
      Jitter: "\u2014",
      Packets: "1,234,567 (17 lost)",
    });
    expect(within(row(second, "Packets")).getByText("(17 lost)", { exact: false }).className).toContain("text-red");
    expect(screen.getAllByRole("region").map((region) => region.getAttribute("aria-label"))).toEqual([
      "Stats for Nerds",
      "Front",
      "Camera 2",
      "Recording",
      "System",
    ]);
  });

  it.each([
    {
      path: { localType: "host", remoteType: "host", networkType: "wifi" },
      shown: "direct \u2192 direct",
      tone: "text-green",
      network: "wifi",
    },
    {
      path: { localType: "srflx", remoteType: "relay", networkType: "unknown" },
      shown: "NAT (STUN) \u2192 relayed (TURN)",
      tone: "text-yellow",
      network: undefined,
    },
  ])("shows the path $shown below a divider", async ({ path, shown, tone, network }) => {
    const transport = {
      localAddress: "192.168.1.20",
      localPort: 50000,
      localProtocol: "udp",
      remoteAddress: "192.168.1.31",
      remotePort: 60000,
      remoteProtocol: "udp",
      ...path,
    };
    show({ table: new Map([["a", stats({ transport })]]), cameras: cameraMap(camera("a", 1)) });
    await flush();
    const region = panel("Camera 1");
    expect(rows(region)).toMatchObject({
      Path: shown,
      Protocol: "UDP",
      Local: "192.168.1.20:50000",
      Remote: "192.168.1.31:60000",
    });
    expect(rows(region).Network).toBe(network);
    expect(row(region, "Path").className).toContain(tone);
    expect(region.querySelector("hr")).not.toBeNull();
  });

  it("shows the recording state and the six settings", async () => {
    const view = show({ isRecording: false });
    await flush();
    expect(rows(panel("Recording"))).toEqual({
      Status: "idle",
      Session: "00:12:34",
      Engine: "webcodecs",
      FPS: "60",
      Resolution: "auto",
      Codec: "auto",
      "HW Accel": "no-preference",
      Bitrate: "auto",
    });
    view.rerender(
      <StatsForNerdsOverlay
        stats={new Map()}
        cameras={cameraMap()}
        settings={{ ...SETTINGS, recordingBitrateMbps: 12 }}
        isRecording
        sessionTime="00:12:35"
      />,
    );
    const status = row(panel("Recording"), "Status");
    expect(status.textContent).toBe("RECORDING");
    expect(status.className).toContain("text-red");
    expect(row(panel("Recording"), "Bitrate").textContent).toBe("12 Mbps");
  });
});

describe("the system panel", () => {
  it("shows the figures with their colours once sampled, and resamples every 2 s", async () => {
    show({});
    expect(screen.queryByRole("region", { name: "System" })).toBeNull();
    await flush();
    const region = panel("System");
    expect(rows(region)).toEqual({
      CPU: "85.0%",
      Memory: "72.5% (11.6/16.0 GB)",
      "App CPU": "12.3%",
      "App Mem": "5.0% (0.80/16.0 GB)",
    });
    expect(row(region, "CPU").className).toContain("text-red");
    expect(row(region, "Memory").className).toContain("text-yellow");
    expect(row(region, "App CPU").className).toContain("text-green");
    expect(row(region, "App Mem").className).toBe("");

    vi.mocked(getSystemPerformance).mockResolvedValue({ ...SYSTEM, cpu_percent: 55, memory_percent: 95 });
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(row(panel("System"), "CPU").className).toContain("text-yellow");
    expect(row(panel("System"), "Memory").className).toContain("text-red");
    expect(getSystemPerformance).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["fails", null],
    ["lacks a figure", { cpu_percent: 10 }],
  ])("hides again when a sample %s", async (_, answer) => {
    show({});
    await flush();
    expect(panel("System")).toBeTruthy();
    vi.mocked(getSystemPerformance).mockResolvedValue(answer);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(screen.queryByRole("region", { name: "System" })).toBeNull();
  });

  it("stops sampling when the overlay closes", async () => {
    const view = show({});
    await flush();
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(getSystemPerformance).toHaveBeenCalledTimes(1);
  });
});
