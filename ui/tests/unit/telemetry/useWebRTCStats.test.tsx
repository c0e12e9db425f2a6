import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useWebRTCStats } from "../../../src/hooks/useWebRTCStats";
import { fakeLink, streamingReport } from "./fakeStats";

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function rig(links: Record<string, RTCPeerConnection>, enabled: boolean) {
  const peerConnectionsRef = { current: new Map(Object.entries(links)) };
  const hook = renderHook(({ on }: { on: boolean }) => useWebRTCStats(peerConnectionsRef, on), {
    initialProps: { on: enabled },
  });
  return { ...hook, peerConnectionsRef, toggle: (on: boolean) => hook.rerender({ on }) };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

/** A link whose bytes grow by `bytesPerRead` at every read. */
function growingLink(bytesPerRead: number) {
  let bytes = 0;
  return fakeLink(() => {
    bytes += bytesPerRead;
    return streamingReport({ bytesReceived: bytes, packetsReceived: 1234, packetsLost: 2 });
  });
}

describe("the overlay's sampling", () => {
  it("reads no statistics while the flag is off", async () => {
    const link = growingLink(1000);
    const stats = rig({ a: link }, false);
    await advance(5_000);
    expect(link.calls).toBe(0);
    expect(stats.result.current.size).toBe(0);
  });

  it("samples at once and then every second while on, and stops when switched off", async () => {
    const link = growingLink(125_000);
    const stats = rig({ a: link }, true);
    await advance(0);
    expect(link.calls).toBe(1);
    expect(stats.result.current.get("a")).toEqual({
      framesPerSecond: 30,
      width: 1280,
      height: 720,
      codec: "VP8",
      bitrateMbps: 0,
      roundTripTime: 0.02,
      framesDropped: 0,
      packetsLost: 2,
      packetsReceived: 1234,
      jitter: 0,
      transport: {
        localType: "host",
        localAddress: "192.168.1.20",
        localPort: 50000,
        localProtocol: "udp",
        remoteType: "host",
        remoteAddress: "192.168.1.31",
        remotePort: 60000,
        remoteProtocol: "udp",
        networkType: "wifi",
      },
    });
    await advance(1_000);
    expect(link.calls).toBe(2);
    // 125,000 bytes in one second.
    expect(stats.result.current.get("a")?.bitrateMbps).toBeCloseTo(1, 10);

    stats.toggle(false);
    expect(stats.result.current.size).toBe(0);
    await advance(5_000);
    expect(link.calls).toBe(2);

    // Switched on again, the earlier reading is forgotten: no rate from it.
    stats.toggle(true);
    await advance(0);
    expect(stats.result.current.get("a")?.bitrateMbps).toBe(0);
  });

  it("leaves out links that are not connected or whose report cannot be read", async () => {
    const connecting = fakeLink(undefined, "connecting");
    const broken = fakeLink(() => {
      throw new Error("closed");
    });
    const stats = rig({ a: fakeLink(), c: connecting, x: broken }, true);
    await advance(0);
    expect([...stats.result.current.keys()]).toEqual(["a"]);
    expect(connecting.calls).toBe(0);
    expect(broken.calls).toBe(1);
  });

  it("empties the table when no link is left, and forgets a departed camera's reading", async () => {
    const link = growingLink(125_000);
    const stats = rig({ a: link }, true);
    await advance(1_000);
    stats.peerConnectionsRef.current.delete("a");
    await advance(1_000);
    expect(stats.result.current.size).toBe(0);
    stats.peerConnectionsRef.current.set("a", link);
    await advance(1_000);
    expect(stats.result.current.get("a")?.bitrateMbps).toBe(0);
  });

  it("gives no rate when the bytes did not grow, as after a link was replaced", async () => {
    const counts = [500_000, 500_000, 1_000];
    const link = fakeLink(() => streamingReport({ bytesReceived: counts.shift() ?? 0 }));
    const stats = rig({ a: link }, true);
    await advance(1_000);
    expect(stats.result.current.get("a")?.bitrateMbps).toBe(0);
    await advance(1_000);
    expect(stats.result.current.get("a")?.bitrateMbps).toBe(0);
  });
});
