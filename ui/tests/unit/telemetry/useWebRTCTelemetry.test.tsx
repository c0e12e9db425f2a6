import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useWebRTCTelemetry } from "../../../src/hooks/useWebRTCTelemetry";
import { captureEvent, isAnalyticsEnabled } from "../../../src/lib/analytics";
import type {
  Camera,
  ConnectionTimings,
  DisconnectReason,
} from "../../../src/lib/signaling/cameraLinks";
import { getSystemPerformance } from "../../../src/lib/systemPerformance";
import { camera, cameraMap } from "../live/cameraFixtures";
import {
  codec,
  fakeLink,
  inboundVideo,
  localCandidate,
  remoteCandidate,
  report,
  succeededPair,
} from "./fakeStats";

vi.mock("../../../src/lib/analytics", () => ({
  captureEvent: vi.fn(),
  isAnalyticsEnabled: vi.fn(),
}));
vi.mock("../../../src/lib/systemPerformance", () => ({ getSystemPerformance: vi.fn() }));

const SYSTEM = {
  cpu_percent: 20,
  memory_percent: 50,
  memory_used_mb: 8000,
  memory_total_mb: 16000,
  app_cpu_percent: 5,
  app_memory_mb: 400,
};

// The consent gate as the analytics module keeps it: closed, nothing is handed on.
let consent = true;
let sent: { event: string; properties: Record<string, unknown> }[] = [];
const events = (name: string) => sent.filter((entry) => entry.event === name);

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  consent = true;
  sent = [];
  vi.mocked(isAnalyticsEnabled).mockImplementation(() => consent);
  vi.mocked(captureEvent).mockReset().mockImplementation((event, properties) => {
    if (!consent) return false;
    sent.push({ event, properties: properties ?? {} });
    return true;
  });
  vi.mocked(getSystemPerformance).mockClear().mockResolvedValue(SYSTEM);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

interface Stream {
  fps: number;
  /** Of the 100 packets each poll brings. */
  lossRate: number;
  rtt: number;
  width: number;
  height: number;
  /** Freezes each poll brings. */
  freezes: number;
}

/** A phone's link whose counters grow by what `stream` says at every read of its report. */
function phone(initial: Partial<Stream> = {}) {
  let stream: Stream = { fps: 30, lossRate: 0, rtt: 0.02, width: 1280, height: 720, freezes: 0, ...initial };
  const totals = { bytesReceived: 0, packetsLost: 0, packetsReceived: 0, freezeCount: 0 };
  const link = fakeLink(() => {
    totals.packetsLost += Math.round(100 * stream.lossRate);
    totals.packetsReceived += 100 - Math.round(100 * stream.lossRate);
    // 1 Mbps over a poll of 5 s.
    totals.bytesReceived += 625_000;
    totals.freezeCount += stream.freezes;
    return report(
      inboundVideo({
        ...totals,
        framesPerSecond: stream.fps,
        frameWidth: stream.width,
        frameHeight: stream.height,
        jitter: 0.004,
      }),
      codec("video/VP8"),
      succeededPair({ currentRoundTripTime: stream.rtt }),
      localCandidate(),
      remoteCandidate({ candidateType: "srflx" }),
    );
  });
  return {
    link,
    set(change: Partial<Stream>) {
      stream = { ...stream, ...change };
    },
  };
}

function rig(cameras: Map<string, Camera>, links: Record<string, RTCPeerConnection>) {
  const peerConnectionsRef = { current: new Map(Object.entries(links)) };
  const connectionTimingsRef = { current: new Map<string, ConnectionTimings>() };
  const disconnectReasonsRef = { current: new Map<string, DisconnectReason>() };
  const hook = renderHook(
    ({ table }: { table: ReadonlyMap<string, Camera> }) =>
      useWebRTCTelemetry(peerConnectionsRef, table, connectionTimingsRef, disconnectReasonsRef),
    { initialProps: { table: cameras } },
  );
  return {
    ...hook,
    peerConnectionsRef,
    connectionTimingsRef,
    disconnectReasonsRef,
    show: (table: Map<string, Camera>) => hook.rerender({ table }),
  };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("camera sessions", () => {
  it("follow the connected cameras: a reconnect ends one session and starts the next", async () => {
    const a = phone();
    const telemetry = rig(cameraMap(camera("a", 1)), { a: a.link });
    await advance(10_000);

    telemetry.disconnectReasonsRef.current.set("a", "timeout");
    telemetry.show(cameraMap(camera("a", 1, { connected: false })));
    const [first] = events("webrtc_session_summary");
    expect(first?.properties).toMatchObject({
      camera_id: "a",
      duration_seconds: 10,
      disconnect_reason: "timeout",
    });
    expect(telemetry.disconnectReasonsRef.current.has("a")).toBe(false);

    telemetry.show(cameraMap(camera("a", 1)));
    await advance(5_000);
    telemetry.unmount();
    const [, second] = events("webrtc_session_summary");
    expect(second?.properties).toMatchObject({ camera_id: "a", disconnect_reason: "unmount" });
    expect(second?.properties.session_id).not.toBe(first?.properties.session_id);
    expect(String(first?.properties.session_id)).toMatch(/^ws_1700000000000_[0-9a-z]{6}$/);
  });

  it("send no summary for a session without a sample, and none without a reason", async () => {
    const a = phone();
    const telemetry = rig(cameraMap(camera("a", 1)), { a: a.link });
    await advance(3_000);
    telemetry.show(cameraMap());
    expect(events("webrtc_session_summary")).toEqual([]);

    telemetry.show(cameraMap(camera("a", 1)));
    await advance(5_000);
    telemetry.show(cameraMap());
    const [summary] = events("webrtc_session_summary");
    expect(summary?.properties).not.toHaveProperty("disconnect_reason");
    expect(summary?.properties).not.toHaveProperty("connection_time_ms");
  });

  it("sample every 5 s, restarting the wait whenever the camera table changes", async () => {
    const a = phone();
    const b = phone();
    const telemetry = rig(cameraMap(camera("a", 1)), { a: a.link, b: b.link });
    await advance(4_000);
    telemetry.show(cameraMap(camera("a", 1), camera("b", 2)));
    await advance(4_000);
    expect([a.link.calls, b.link.calls]).toEqual([0, 0]);
    await advance(1_000);
    expect([a.link.calls, b.link.calls]).toEqual([1, 1]);
    await advance(5_000);
    expect([a.link.calls, b.link.calls]).toEqual([2, 2]);
  });

  it("sample only connected links, and skip unreadable reports and cameras that left meanwhile", async () => {
    const connecting = phone();
    connecting.link.connectionState = "connecting";
    const broken = phone();
    broken.link.nextReport = () => {
      throw new Error("report unavailable");
    };
    let answer!: (value: RTCStatsReport) => void;
    const slow = phone();
    slow.link.getStats = () => new Promise((resolve) => (answer = resolve));
    const telemetry = rig(
      cameraMap(camera("c", 1), camera("x", 2), camera("s", 3)),
      { c: connecting.link, x: broken.link, s: slow.link },
    );
    await advance(5_000);
    expect(connecting.link.calls).toBe(0);
    expect(broken.link.calls).toBe(1);

    // The slow camera leaves while its report is read: that late report belongs to no session.
    telemetry.show(cameraMap(camera("c", 1), camera("x", 2)));
    await act(async () => answer(report(inboundVideo({ framesPerSecond: 5 }))));
    telemetry.unmount();
    expect(sent).toEqual([]);
  });
});

describe("degradation events", () => {
  it("report packet loss above 5 % at most once a minute per trigger", async () => {
    const a = phone({ lossRate: 0.06 });
    const telemetry = rig(cameraMap(camera("a", 1)), { a: a.link });
    // The first sample has no earlier counters to compare with; the second and third lose 6 %.
    await advance(15_000);
    expect(events("webrtc_quality_degraded")).toHaveLength(1);
    expect(events("webrtc_quality_degraded")[0]?.properties).toEqual({
      session_id: expect.stringMatching(/^ws_/),
      camera_id: "a",
      elapsed_seconds: 10,
      trigger: "high_packet_loss",
      fps: 30,
      bitrate_mbps: 1,
      rtt_ms: 20,
      packet_loss_rate: 0.06,
      freeze_count_delta: 0,
      connection_type: "direct",
      network_type: "wifi",
    });

    a.set({ lossRate: 0 });
    await advance(55_000);
    a.set({ lossRate: 0.06 });
    // 65 s after the first event.
    await advance(5_000);
    expect(events("webrtc_quality_degraded").map((entry) => entry.properties.elapsed_seconds)).toEqual([10, 75]);
    telemetry.unmount();
  });

  it.each([
    { fps: 14, triggers: ["low_fps"] },
    { fps: 0, triggers: [] },
    { fps: 15, triggers: [] },
  ])("a frame rate of $fps reports $triggers", async ({ fps, triggers }) => {
    const a = phone({ fps });
    rig(cameraMap(camera("a", 1)), { a: a.link });
    await advance(5_000);
    expect(events("webrtc_quality_degraded").map((entry) => entry.properties.trigger)).toEqual(triggers);
  });

  it("checks the four triggers in order, each with its own debounce", async () => {
    const a = phone();
    rig(cameraMap(camera("a", 1)), { a: a.link });
    await advance(5_000);
    a.set({ lossRate: 0.1, fps: 12, freezes: 1, rtt: 0.35 });
    await advance(5_000);
    expect(events("webrtc_quality_degraded").map((entry) => entry.properties.trigger)).toEqual([
      "high_packet_loss",
      "low_fps",
      "video_freeze",
      "high_rtt",
    ]);
    await advance(5_000);
    expect(events("webrtc_quality_degraded")).toHaveLength(4);
  });

  it("count a trigger held back by the consent gate as not sent", async () => {
    const a = phone({ lossRate: 0.06 });
    rig(cameraMap(camera("a", 1)), { a: a.link });
    consent = false;
    await advance(10_000);
    consent = true;
    await advance(5_000);
    expect(events("webrtc_quality_degraded").map((entry) => entry.properties.elapsed_seconds)).toEqual([15]);
  });
});

describe("quality snapshots", () => {
  it("cover the samples since the previous one, every 30 s, with the system figures", async () => {
    const a = phone();
    const telemetry = rig(cameraMap(camera("a", 1), camera("b", 2, { connected: false })), {
      a: a.link,
    });
    const fpsSeries = [30, 0, 24, 28, 30, 26];
    for (const [index, fps] of fpsSeries.entries()) {
      a.set({ fps, width: index < 3 ? 1280 : 640, height: index < 3 ? 720 : 360 });
      await advance(5_000);
    }
    expect(events("webrtc_quality_snapshot")).toHaveLength(1);
    expect(events("webrtc_quality_snapshot")[0]?.properties).toEqual({
      session_id: expect.stringMatching(/^ws_/),
      camera_id: "a",
      camera_count: 1,
      snapshot_index: 0,
      elapsed_seconds: 30,
      avg_fps: 23,
      min_fps: 24,
      // The first sample has no rate yet.
      avg_bitrate_mbps: 0.83,
      resolution_width: 640,
      resolution_height: 360,
      resolution_changes: 1,
      codec: "VP8",
      avg_rtt_ms: 20,
      max_rtt_ms: 20,
      avg_jitter_ms: 4,
      packet_loss_rate: 0,
      frames_dropped_delta: 0,
      freeze_count_delta: 0,
      freeze_duration_delta_ms: 0,
      nack_count_delta: 0,
      pli_count_delta: 0,
      connection_type: "direct",
      protocol: "udp",
      network_type: "wifi",
      ...SYSTEM,
    });

    // Held back by the gate, the second snapshot still counts; the third covers only its own
    // 30 s and leaves out the system figures when they cannot be had.
    consent = false;
    await advance(30_000);
    consent = true;
    vi.mocked(getSystemPerformance).mockResolvedValue(null);
    a.set({ fps: 0 });
    await advance(30_000);
    const [, third] = events("webrtc_quality_snapshot");
    expect(third?.properties).toMatchObject({
      snapshot_index: 2,
      elapsed_seconds: 90,
      avg_fps: 0,
      min_fps: 0,
      avg_bitrate_mbps: 1,
      resolution_changes: 0,
    });
    expect(third?.properties).not.toHaveProperty("cpu_percent");
    telemetry.unmount();
    expect(events("webrtc_session_summary")[0]?.properties.snapshots_count).toBe(3);
  });
});

describe("the session summary", () => {
  it("sums up every sample when the live feed is left", async () => {
    const a = phone({ fps: 29, rtt: 0.04 });
    const b = phone();
    const telemetry = rig(cameraMap(camera("a", 1)), { a: a.link, b: b.link });
    telemetry.connectionTimingsRef.current.set("b", {
      signalingStart: 1000,
      iceConnected: 1900,
      firstFramePlaying: 2400,
    });
    await advance(5_000);
    telemetry.show(cameraMap(camera("a", 1), camera("b", 2)));
    for (const [lossRate, rtt] of [
      [0.1, 0.03],
      [0, 0.05],
      [0.1, 0.04],
    ] as const) {
      a.set({ lossRate, rtt });
      await advance(5_000);
    }
    telemetry.unmount();

    const summaries = events("webrtc_session_summary");
    expect(summaries.map((entry) => entry.properties.camera_id)).toEqual(["a", "b"]);
    expect(summaries[0]?.properties).toEqual({
      session_id: expect.stringMatching(/^ws_/),
      camera_id: "a",
      duration_seconds: 20,
      camera_count_max: 2,
      avg_fps: 29,
      min_fps: 29,
      avg_bitrate_mbps: 0.75,
      max_bitrate_mbps: 1,
      codec: "VP8",
      resolution_start: "1280x720",
      resolution_end: "1280x720",
      resolution_changes_total: 0,
      avg_rtt_ms: 40,
      max_rtt_ms: 50,
      p95_rtt_ms: 50,
      avg_jitter_ms: 4,
      avg_packet_loss_rate: 0.05,
      max_packet_loss_rate: 0.05,
      frames_dropped_total: 0,
      freeze_count_total: 0,
      freeze_duration_total_ms: 0,
      nack_count_total: 0,
      pli_count_total: 0,
      connection_type: "direct",
      protocol: "udp",
      network_type: "wifi",
      quality_rating: "fair",
      snapshots_count: 0,
      disconnect_reason: "unmount",
    });
    expect(summaries[1]?.properties).toMatchObject({
      camera_count_max: 2,
      connection_time_ms: 1400,
    });
  });

  it("carries no address, port or name of the user's", async () => {
    const a = phone({ lossRate: 0.2 });
    const telemetry = rig(cameraMap(camera("a", 1, { label: "Left side" })), { a: a.link });
    await advance(35_000);
    telemetry.unmount();
    expect(new Set(sent.map((entry) => entry.event))).toEqual(
      new Set(["webrtc_quality_degraded", "webrtc_quality_snapshot", "webrtc_session_summary"]),
    );
    const text = JSON.stringify(sent);
    for (const leak of ["192.168.1.20", "192.168.1.31", "50000", "60000", "Left side"]) {
      expect(text).not.toContain(leak);
    }
  });

  it("sends nothing at all without consent", async () => {
    consent = false;
    const a = phone({ lossRate: 0.2, fps: 5 });
    const telemetry = rig(cameraMap(camera("a", 1)), { a: a.link });
    await advance(65_000);
    telemetry.unmount();
    expect(sent).toEqual([]);
    expect(getSystemPerformance).not.toHaveBeenCalled();
  });
});
