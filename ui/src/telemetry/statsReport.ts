// What one camera link's WebRTC statistics report says about its incoming video and its path.
// Browsers differ in which entries and fields they fill, and a report taken while the link is
// still negotiating lacks most of them: every figure reads as 0 and every text as empty then.

/** The part of `RTCStatsReport` read here; a plain Map of entries by id serves as well. */
export interface StatsReportLike {
  forEach(callback: (entry: unknown, id: string) => void): void;
  get(id: string): unknown;
}

export type CandidateType = "host" | "srflx" | "prflx" | "relay" | "unknown";

export interface Candidate {
  candidateType: string;
  address: string;
  port: number;
  protocol: string;
  networkType: string;
}

export interface InboundVideo {
  framesPerSecond: number;
  frameWidth: number;
  frameHeight: number;
  bytesReceived: number;
  packetsLost: number;
  packetsReceived: number;
  framesDropped: number;
  /** Seconds. */
  jitter: number;
  freezeCount: number;
  /** Seconds. */
  totalFreezesDuration: number;
  nackCount: number;
  pliCount: number;
}

export interface LinkReading extends InboundVideo {
  /** Seconds. */
  roundTripTime: number;
  /** Without the "video/" of its MIME type; empty until negotiated. */
  codec: string;
  /** Both ends of the path in use, or null until both are in the report. */
  candidates: { local: Candidate; remote: Candidate } | null;
}

type Entry = Record<string, unknown>;

const isEntry = (value: unknown): value is Entry => typeof value === "object" && value !== null;

function figure(entry: Entry | undefined, key: string): number {
  const value = entry?.[key];
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function text(entry: Entry | undefined, key: string): string {
  const value = entry?.[key];
  return typeof value === "string" ? value : "";
}

function candidate(entry: Entry): Candidate {
  return {
    candidateType: text(entry, "candidateType"),
    // Older reports name the address "ip".
    address: text(entry, "address") || text(entry, "ip"),
    port: figure(entry, "port"),
    protocol: text(entry, "protocol"),
    networkType: text(entry, "networkType"),
  };
}

export function readStatsReport(report: StatsReportLike): LinkReading {
  let inbound: Entry | undefined;
  let pair: Entry | undefined;
  report.forEach((entry) => {
    if (!isEntry(entry)) return;
    if (entry.type === "inbound-rtp" && entry.kind === "video") inbound = entry;
    else if (entry.type === "candidate-pair" && entry.state === "succeeded") pair = entry;
  });

  const codecId = text(inbound, "codecId");
  const codecEntry = codecId ? report.get(codecId) : undefined;
  const mimeType = isEntry(codecEntry) ? text(codecEntry, "mimeType") : "";

  const localId = text(pair, "localCandidateId");
  const remoteId = text(pair, "remoteCandidateId");
  const local = localId ? report.get(localId) : undefined;
  const remote = remoteId ? report.get(remoteId) : undefined;

  return {
    framesPerSecond: figure(inbound, "framesPerSecond"),
    frameWidth: figure(inbound, "frameWidth"),
    frameHeight: figure(inbound, "frameHeight"),
    bytesReceived: figure(inbound, "bytesReceived"),
    packetsLost: figure(inbound, "packetsLost"),
    packetsReceived: figure(inbound, "packetsReceived"),
    framesDropped: figure(inbound, "framesDropped"),
    jitter: figure(inbound, "jitter"),
    freezeCount: figure(inbound, "freezeCount"),
    totalFreezesDuration: figure(inbound, "totalFreezesDuration"),
    nackCount: figure(inbound, "nackCount"),
    pliCount: figure(inbound, "pliCount"),
    roundTripTime: figure(pair, "currentRoundTripTime"),
    codec: mimeType.replace(/^video\//, ""),
    candidates:
      isEntry(local) && isEntry(remote)
        ? { local: candidate(local), remote: candidate(remote) }
        : null,
  };
}

export interface TransportInfo {
  localType: string;
  localAddress: string;
  localPort: number;
  localProtocol: string;
  remoteType: string;
  remoteAddress: string;
  remotePort: number;
  remoteProtocol: string;
  networkType: string;
}

/** The overlay's view of the path, with "unknown" for what the report leaves out. */
export function transportInfo(reading: LinkReading): TransportInfo | null {
  if (!reading.candidates) return null;
  const { local, remote } = reading.candidates;
  return {
    localType: local.candidateType || "unknown",
    localAddress: local.address,
    localPort: local.port,
    localProtocol: local.protocol,
    remoteType: remote.candidateType || "unknown",
    remoteAddress: remote.address,
    remotePort: remote.port,
    remoteProtocol: remote.protocol,
    networkType: local.networkType || "unknown",
  };
}

export type ConnectionType = "direct" | "nat_stun" | "relay_turn" | "unknown";

export interface PathKind {
  connectionType: ConnectionType;
  protocol: string;
  networkType: string;
}

const CONNECTION_TYPES = new Map<string, ConnectionType>([
  ["host", "direct"],
  ["srflx", "nat_stun"],
  ["prflx", "nat_stun"],
  ["relay", "relay_turn"],
]);
// The browser's own vocabularies. Anything else is reported as "unknown", so that no value of a
// report can carry an address into an event.
const PROTOCOLS = new Set(["udp", "tcp"]);
const NETWORK_TYPES = new Set(["bluetooth", "cellular", "ethernet", "wifi", "wimax", "vpn"]);

const known = (value: string, allowed: ReadonlySet<string>) =>
  allowed.has(value) ? value : "unknown";

/**
 * What analytics may know of the path: its kind, never its addresses or ports. Null while the
 * report names no path.
 */
export function pathKind(reading: LinkReading): PathKind | null {
  if (!reading.candidates) return null;
  const { local, remote } = reading.candidates;
  const connectionType =
    remote.candidateType === "relay"
      ? "relay_turn"
      : (CONNECTION_TYPES.get(local.candidateType) ?? "unknown");
  return {
    connectionType,
    protocol: known(local.protocol, PROTOCOLS),
    networkType: known(local.networkType, NETWORK_TYPES),
  };
}
