// The texts and colours of the statistics overlay, one function per row kind.
import type { SystemPerformance } from "../lib/systemPerformance";
import type { TransportInfo } from "./statsReport";

export const EM_DASH = "\u2014";
const ARROW = "\u2192";

export type Tone = "green" | "yellow" | "red";

const THOUSANDS = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });

export const formatFps = (fps: number) => fps.toFixed(1);

export const formatResolution = (width: number, height: number) => `${width}x${height}`;

export const formatCodec = (codec: string) => codec || "negotiating...";

export function formatBitrate(mbps: number): string {
  if (mbps < 0.01) return "0";
  if (mbps < 1) return `${Math.round(mbps * 1000)} kbps`;
  return `${mbps.toFixed(1)} Mbps`;
}

/** `seconds` as the report gives it; 0 means not measured yet. */
export const formatRtt = (seconds: number) =>
  seconds === 0 ? EM_DASH : `${Math.round(seconds * 1000)}ms`;

export const formatJitter = (seconds: number) =>
  seconds === 0 ? EM_DASH : `${(seconds * 1000).toFixed(1)}ms`;

export const formatDropped = (frames: number) => `${frames} frames`;

export const formatCount = (count: number) => THOUSANDS.format(count);

/** Null when nothing was lost, so the row shows no loss at all. */
export const formatLost = (lost: number) => (lost > 0 ? ` (${lost} lost)` : null);

const PATH_NAMES = new Map([
  ["host", "direct"],
  ["srflx", "NAT (STUN)"],
  ["prflx", "NAT (peer)"],
  ["relay", "relayed (TURN)"],
]);

export const pathName = (type: string) => PATH_NAMES.get(type) ?? type;

export const formatPath = (transport: TransportInfo) =>
  `${pathName(transport.localType)} ${ARROW} ${pathName(transport.remoteType)}`;

/** A relayed path costs a hop through a server: worth noticing. */
export const pathTone = (transport: TransportInfo): Tone =>
  transport.localType === "relay" || transport.remoteType === "relay" ? "yellow" : "green";

export const formatProtocol = (transport: TransportInfo) => transport.localProtocol.toUpperCase();

export const formatEndpoint = (address: string, port: number) => `${address}:${port}`;

export const showsNetwork = (transport: TransportInfo) => transport.networkType !== "unknown";

export const formatRecordingBitrate = (mbps: number) => (mbps === 0 ? "auto" : `${mbps} Mbps`);

export const formatPercent = (percent: number) => `${percent.toFixed(1)}%`;

export const cpuTone = (percent: number): Tone =>
  percent > 80 ? "red" : percent > 50 ? "yellow" : "green";

export const memoryTone = (percent: number): Tone =>
  percent > 90 ? "red" : percent > 70 ? "yellow" : "green";

const gigabytes = (megabytes: number) => megabytes / 1024;

export function formatMemory(sample: SystemPerformance): string {
  const used = gigabytes(sample.memory_used_mb).toFixed(1);
  const total = gigabytes(sample.memory_total_mb).toFixed(1);
  return `${sample.memory_percent.toFixed(1)}% (${used}/${total} GB)`;
}

export function formatAppMemory(sample: SystemPerformance): string {
  const share =
    sample.memory_total_mb === 0
      ? "0.0"
      : ((sample.app_memory_mb / sample.memory_total_mb) * 100).toFixed(1);
  const app = gigabytes(sample.app_memory_mb).toFixed(2);
  const total = gigabytes(sample.memory_total_mb).toFixed(1);
  return `${share}% (${app}/${total} GB)`;
}
