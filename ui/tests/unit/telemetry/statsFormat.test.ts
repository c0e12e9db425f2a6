import { describe, expect, it } from "vitest";
import type { SystemPerformance } from "../../../src/lib/systemPerformance";
import type { TransportInfo } from "../../../src/telemetry/statsReport";
import {
  cpuTone,
  formatAppMemory,
  formatBitrate,
  formatCodec,
  formatCount,
  formatJitter,
  formatLost,
  formatMemory,
  formatPath,
  formatRecordingBitrate,
  formatRtt,
  memoryTone,
  pathTone,
  showsNetwork,
} from "../../../src/telemetry/statsFormat";

describe("the overlay's figures", () => {
  it.each([
    [0, "0"],
    [0.005, "0"],
    [0.01, "10 kbps"],
    [0.5, "500 kbps"],
    [0.9994, "999 kbps"],
    [1, "1.0 Mbps"],
    [2.34, "2.3 Mbps"],
    [12.96, "13.0 Mbps"],
  ])("a bitrate of %s Mbps reads %s", (mbps, text) => {
    expect(formatBitrate(mbps)).toBe(text);
  });

  it.each([
    { row: "RTT", format: formatRtt, seconds: 0, text: "\u2014" },
    { row: "RTT", format: formatRtt, seconds: 0.0234, text: "23ms" },
    { row: "RTT", format: formatRtt, seconds: 0.0005, text: "1ms" },
    { row: "jitter", format: formatJitter, seconds: 0, text: "\u2014" },
    { row: "jitter", format: formatJitter, seconds: 0.00346, text: "3.5ms" },
    { row: "jitter", format: formatJitter, seconds: 0.012, text: "12.0ms" },
  ])("a $row of $seconds seconds reads $text", ({ format, seconds, text }) => {
    expect(format(seconds)).toBe(text);
  });

  it("writes packet counts with thousands separators and a loss only when there is one", () => {
    expect(formatCount(1234567)).toBe("1,234,567");
    expect(formatCount(999)).toBe("999");
    expect(formatLost(0)).toBeNull();
    expect(formatLost(12)).toBe(" (12 lost)");
  });

  it("shows a codec still being negotiated", () => {
    expect(formatCodec("")).toBe("negotiating...");
    expect(formatCodec("VP8")).toBe("VP8");
  });

  it("writes the recording bitrate setting", () => {
    expect(formatRecordingBitrate(0)).toBe("auto");
    expect(formatRecordingBitrate(8)).toBe("8 Mbps");
  });
});

describe("the path rows", () => {
  const transport = (localType: string, remoteType: string, networkType = "unknown") =>
    ({ localType, remoteType, networkType }) as TransportInfo;

  it.each([
    ["host", "host", "direct \u2192 direct", "green"],
    ["srflx", "prflx", "NAT (STUN) \u2192 NAT (peer)", "green"],
    ["relay", "host", "relayed (TURN) \u2192 direct", "yellow"],
    ["host", "relay", "direct \u2192 relayed (TURN)", "yellow"],
    ["unknown", "mystery", "unknown \u2192 mystery", "green"],
  ])("%s to %s reads %s in %s", (local, remote, text, tone) => {
    expect(formatPath(transport(local, remote))).toBe(text);
    expect(pathTone(transport(local, remote))).toBe(tone);
  });

  it("shows the network only when it is known", () => {
    expect(showsNetwork(transport("host", "host"))).toBe(false);
    expect(showsNetwork(transport("host", "host", "wifi"))).toBe(true);
  });
});

describe("the system rows", () => {
  it.each([
    [50, "green"],
    [50.1, "yellow"],
    [80, "yellow"],
    [80.1, "red"],
  ])("a CPU figure of %s is %s", (percent, tone) => {
    expect(cpuTone(percent)).toBe(tone);
  });

  it.each([
    [70, "green"],
    [70.1, "yellow"],
    [90, "yellow"],
    [90.1, "red"],
  ])("a memory figure of %s is %s", (percent, tone) => {
    expect(memoryTone(percent)).toBe(tone);
  });

  const sample: SystemPerformance = {
    cpu_percent: 12.34,
    memory_percent: 63.26,
    memory_used_mb: 10240,
    memory_total_mb: 16384,
    app_cpu_percent: 4,
    app_memory_mb: 512,
  };

  it("writes memory in GB of 1024 MB", () => {
    expect(formatMemory(sample)).toBe("63.3% (10.0/16.0 GB)");
    expect(formatAppMemory(sample)).toBe("3.1% (0.50/16.0 GB)");
  });

  it("gives the app's share as 0.0 when the total is unknown", () => {
    expect(formatAppMemory({ ...sample, memory_total_mb: 0 })).toBe("0.0% (0.50/0.0 GB)");
  });
});
