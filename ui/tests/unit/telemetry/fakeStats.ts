// Statistics reports as a browser hands them out, small enough to read: a Map of entries by id,
// which offers the same forEach and get as RTCStatsReport.

type Entry = Record<string, unknown> & { id: string };

export function report(...entries: Entry[]): RTCStatsReport {
  return new Map(entries.map((entry) => [entry.id, entry])) as unknown as RTCStatsReport;
}

export const inboundVideo = (fields: Record<string, unknown> = {}, id = "IT01V"): Entry => ({
  id,
  type: "inbound-rtp",
  kind: "video",
  codecId: "CIT01_96",
  ...fields,
});

export const codec = (mimeType: string, id = "CIT01_96"): Entry => ({
  id,
  type: "codec",
  mimeType,
});

export const succeededPair = (fields: Record<string, unknown> = {}): Entry => ({
  id: "CP01",
  type: "candidate-pair",
  state: "succeeded",
  localCandidateId: "IL01",
  remoteCandidateId: "IR01",
  ...fields,
});

export const localCandidate = (fields: Record<string, unknown> = {}): Entry => ({
  id: "IL01",
  type: "local-candidate",
  candidateType: "host",
  address: "192.168.1.20",
  port: 50000,
  protocol: "udp",
  networkType: "wifi",
  ...fields,
});

export const remoteCandidate = (fields: Record<string, unknown> = {}): Entry => ({
  id: "IR01",
  type: "remote-candidate",
  candidateType: "host",
  address: "192.168.1.31",
  port: 60000,
  protocol: "udp",
  ...fields,
});

/** A whole report of a streaming link; `inbound` overrides the video entry's fields. */
export const streamingReport = (inbound: Record<string, unknown> = {}) =>
  report(
    inboundVideo({ framesPerSecond: 30, frameWidth: 1280, frameHeight: 720, ...inbound }),
    codec("video/VP8"),
    succeededPair({ currentRoundTripTime: 0.02 }),
    localCandidate(),
    remoteCandidate(),
  );

export interface FakeLink {
  connectionState: RTCPeerConnectionState;
  /** What the next getStats call answers; a thrown error makes it reject. */
  nextReport: () => RTCStatsReport;
  getStats: () => Promise<RTCStatsReport>;
  calls: number;
}

export function fakeLink(
  nextReport: () => RTCStatsReport = () => streamingReport(),
  connectionState: RTCPeerConnectionState = "connected",
): FakeLink & RTCPeerConnection {
  const link: FakeLink = {
    connectionState,
    nextReport,
    calls: 0,
    getStats: async () => {
      link.calls++;
      return link.nextReport();
    },
  };
  return link as FakeLink & RTCPeerConnection;
}
