import { describe, expect, it } from "vitest";
import { pathKind, readStatsReport, transportInfo } from "../../../src/telemetry/statsReport";
import {
  codec,
  inboundVideo,
  localCandidate,
  remoteCandidate,
  report,
  succeededPair,
} from "./fakeStats";

describe("reading a link's report", () => {
  it("takes the last matching inbound video entry and the last succeeded pair", () => {
    const reading = readStatsReport(
      report(
        inboundVideo({ framesPerSecond: 12, packetsReceived: 100 }, "IT01V"),
        { id: "IT01A", type: "inbound-rtp", kind: "audio", packetsReceived: 999 },
        inboundVideo({ framesPerSecond: 29.5, packetsReceived: 2000 }, "IT02V"),
        succeededPair({ currentRoundTripTime: 0.04 }),
        { ...succeededPair({ currentRoundTripTime: 0.9 }), id: "CP02", state: "in-progress" },
        { ...succeededPair({ currentRoundTripTime: 0.07 }), id: "CP03" },
      ),
    );
    expect(reading.framesPerSecond).toBe(29.5);
    expect(reading.packetsReceived).toBe(2000);
    expect(reading.roundTripTime).toBe(0.07);
  });

  it("reads every missing or unusable figure as 0 and a missing codec as empty", () => {
    const reading = readStatsReport(
      report({ id: "IT01V", type: "inbound-rtp", kind: "video", framesPerSecond: "30", jitter: NaN }),
    );
    expect(reading).toEqual({
      framesPerSecond: 0,
      frameWidth: 0,
      frameHeight: 0,
      bytesReceived: 0,
      packetsLost: 0,
      packetsReceived: 0,
      framesDropped: 0,
      jitter: 0,
      freezeCount: 0,
      totalFreezesDuration: 0,
      nackCount: 0,
      pliCount: 0,
      roundTripTime: 0,
      codec: "",
      candidates: null,
    });
    expect(readStatsReport(report())).toMatchObject({ framesPerSecond: 0, codec: "" });
  });

  it("takes the codec from the entry the video names, without its media type", () => {
    const reading = readStatsReport(
      report(
        codec("video/VP8", "C1"),
        codec("video/H264", "C2"),
        inboundVideo({ codecId: "C2" }),
      ),
    );
    expect(reading.codec).toBe("H264");
    expect(readStatsReport(report(inboundVideo({ codecId: "C9" }), codec("video/VP8", "C1"))).codec).toBe("");
  });

  it("knows the path only when the pair names both candidates and both are in the report", () => {
    const complete = readStatsReport(report(succeededPair(), localCandidate(), remoteCandidate()));
    expect(complete.candidates?.local.address).toBe("192.168.1.20");
    expect(complete.candidates?.remote.port).toBe(60000);

    for (const partial of [
      report(succeededPair(), localCandidate()),
      report(succeededPair(), remoteCandidate()),
      report(succeededPair({ remoteCandidateId: "" }), localCandidate(), remoteCandidate()),
      report(localCandidate(), remoteCandidate()),
    ]) {
      const reading = readStatsReport(partial);
      expect(reading.candidates).toBeNull();
      expect(transportInfo(reading)).toBeNull();
      expect(pathKind(reading)).toBeNull();
    }
  });
});

describe("the path", () => {
  it("fills what the candidates leave out for the overlay", () => {
    const reading = readStatsReport(
      report(
        succeededPair(),
        { id: "IL01", type: "local-candidate" },
        remoteCandidate({ candidateType: "srflx", address: undefined, ip: "203.0.113.9" }),
      ),
    );
    expect(transportInfo(reading)).toEqual({
      localType: "unknown",
      localAddress: "",
      localPort: 0,
      localProtocol: "",
      remoteType: "srflx",
      remoteAddress: "203.0.113.9",
      remotePort: 60000,
      remoteProtocol: "udp",
      networkType: "unknown",
    });
  });

  it.each([
    ["host", "host", "direct"],
    ["srflx", "host", "nat_stun"],
    ["prflx", "srflx", "nat_stun"],
    ["relay", "host", "relay_turn"],
    ["host", "relay", "relay_turn"],
    ["", "host", "unknown"],
    ["constructor", "host", "unknown"],
  ])("local %s and remote %s make a %s connection", (local, remote, connectionType) => {
    const reading = readStatsReport(
      report(
        succeededPair(),
        localCandidate({ candidateType: local }),
        remoteCandidate({ candidateType: remote }),
      ),
    );
    expect(pathKind(reading)?.connectionType).toBe(connectionType);
  });

  it("tells analytics the path's kind in the browser's words only, never an address", () => {
    const kind = (local: Record<string, unknown>) =>
      pathKind(readStatsReport(report(succeededPair(), localCandidate(local), remoteCandidate())));
    expect(kind({})).toEqual({ connectionType: "direct", protocol: "udp", networkType: "wifi" });
    expect(kind({ protocol: "tcp", networkType: "ethernet" })).toMatchObject({
      protocol: "tcp",
      networkType: "ethernet",
    });
    expect(kind({ protocol: undefined, networkType: undefined })).toMatchObject({
      protocol: "unknown",
      networkType: "unknown",
    });
    expect(kind({ protocol: "10.0.0.7", networkType: "fe80::1" })).toMatchObject({
      protocol: "unknown",
      networkType: "unknown",
    });
  });
});
