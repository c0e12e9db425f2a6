import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CONNECT_TIMEOUT_MS,
  MAX_CANDIDATES_PER_LINK,
  MAX_LINKS,
  MAX_MESSAGES_PER_MEMBER_PER_SECOND,
  createCameraLinks,
  type Camera,
} from "../../../src/lib/signaling/cameraLinks";
import { decodeBase64Sdp, streamConstraintProfile } from "../../../src/lib/signaling/protocol";

const ANSWER_SDP = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n";

// Just enough of a peer connection for the desktop's side of a pairing; the test moves its
// states by hand, as the browser would.
class FakeLink extends EventTarget {
  connectionState: RTCPeerConnectionState = "new";
  iceConnectionState: RTCIceConnectionState = "new";
  signalingState: RTCSignalingState = "stable";
  remote?: RTCSessionDescriptionInit;
  local?: RTCSessionDescriptionInit;
  candidates: RTCIceCandidateInit[] = [];
  closed = false;
  async setRemoteDescription(description: RTCSessionDescriptionInit) {
    if (description.sdp === "broken") throw new Error("bad offer");
    this.remote = description;
    this.signalingState = "have-remote-offer";
  }
  getTransceivers() {
    return [];
  }
  async createAnswer() {
    return { type: "answer" as const, sdp: ANSWER_SDP };
  }
  async setLocalDescription(description: RTCSessionDescriptionInit) {
    if (this.closed) throw new Error("closed");
    this.local = description;
    this.signalingState = "stable";
  }
  async addIceCandidate(candidate: RTCIceCandidateInit) {
    this.candidates.push(candidate);
  }
  close() {
    this.closed = true;
    this.connectionState = "closed";
    this.signalingState = "closed";
  }
  move(state: RTCPeerConnectionState, ice?: RTCIceConnectionState) {
    this.connectionState = state;
    if (ice) this.iceConnectionState = ice;
    this.dispatchEvent(new Event("connectionstatechange"));
  }
  deliverTrack() {
    const event = Object.assign(new Event("track"), { streams: [{}], track: new EventTarget() });
    this.dispatchEvent(event);
  }
}

class FakeVideo extends EventTarget {
  autoplay = false;
  playsInline = false;
  muted = false;
  srcObject: unknown = null;
  paused = false;
  readyState = 4;
  videoWidth = 360;
  videoHeight = 640;
  async play() {}
}

const rigs: { closeAll(): void }[] = [];

function rig(options: { analytics?: boolean } = {}) {
  const links: FakeLink[] = [];
  const sessionSignals: string[] = [];
  const videos: FakeVideo[] = [];
  const sent: { type: string; data: any; cameraId: string }[] = [];
  const events: { event: string; properties: Record<string, unknown> }[] = [];
  let cameras: ReadonlyMap<string, Camera> = new Map();
  const readProfile = vi.fn(async () => streamConstraintProfile("1080p"));
  const controller = createCameraLinks({
    sendSignal: (type, data, cameraId) => {
      sent.push({ type, data, cameraId });
      return true;
    },
    iceServers: [],
    readProfile,
    onCamerasChange: (next) => (cameras = next),
    onSessionSignal: (signal) => sessionSignals.push(signal),
    capture: (event, properties) => events.push({ event, properties }),
    analyticsEnabled: () => options.analytics ?? true,
    sampleSystem: async () => ({ cpu_percent: 12.5 }),
    createPeerConnection: () => {
      const link = new FakeLink();
      links.push(link);
      return link as unknown as RTCPeerConnection;
    },
    createVideoElement: () => {
      const video = new FakeVideo();
      videos.push(video);
      return video as unknown as HTMLVideoElement;
    },
  });
  rigs.push(controller);
  const from = (member: string, type: string, cameraId: string, data?: unknown) =>
    controller.handleSignaling({ type, senderId: `phone-${member}`, cameraId, data }, "viewer-000000000", member);
  const offer = async (member: string, cameraId: string, sdp = "v=0\r\n") => {
    from(member, "offer", cameraId, { offer: { type: "offer", sdp } });
    await vi.advanceTimersByTimeAsync(0);
  };
  const labels = () => [...cameras.values()].map((camera) => `${camera.label}=${camera.uuid}`);
  const link = (index: number) => links[index]!;
  const ready = async (member: string, cameraId: string) => {
    from(member, "camera-ready", cameraId);
    await vi.advanceTimersByTimeAsync(0);
  };
  const sentTo = (cameraId: string) => sent.filter((m) => m.cameraId === cameraId).map((m) => m.type);
  return {
    controller,
    links,
    link,
    videos,
    sent,
    sentTo,
    sessionSignals,
    events,
    readProfile,
    from,
    offer,
    ready,
    labels,
    cameras: () => cameras,
  };
}

type Rig = ReturnType<typeof rig>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  for (const controller of rigs.splice(0)) controller.closeAll();
  vi.useRealTimers();
});

const warnings = (pattern: RegExp) =>
  vi.mocked(console.warn).mock.calls.filter(([line]) => pattern.test(String(line)));

describe("pairing", () => {
  it("numbers cameras by their first offer and renumbers when one leaves", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    await r.offer("m2", "cam-b");
    expect(r.labels()).toEqual(["Camera 1=cam-a", "Camera 2=cam-b"]);

    r.link(0).move("failed");
    expect(r.labels()).toEqual(["Camera 1=cam-b"]);
    expect(r.link(0).closed).toBe(true);
    expect(r.controller.disconnectReasons.get("cam-a")).toBe("failed");
    expect(r.events).toContainEqual({
      event: "camera_disconnected",
      properties: { camera_count: 1, reason: "failed" },
    });
  });

  it("answers with the bandwidth lines, base64-encoded, to the camera that offered", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    const answer = r.sent.find((message) => message.type === "answer")!;
    expect(answer.cameraId).toBe("cam-a");
    expect(answer.data.answer._encoded).toBe(true);
    const expected = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\nb=AS:5000\r\nb=TIAS:5000000\r\na=mid:0\r\n";
    expect(decodeBase64Sdp(answer.data.answer.sdp)).toBe(expected);
    expect(r.link(0).local).toEqual({ type: "answer", sdp: expected });
  });

  it("asks a ready camera for its offer, constraints first, unless its link is connected", async () => {
    const r = rig();
    r.from("m1", "camera-ready", "cam-a");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.sent.map((m) => [m.type, m.cameraId])).toEqual([
      ["stream-constraints", "cam-a"],
      ["offer-request", "cam-a"],
    ]);
    expect(r.sent[0]?.data).toEqual(streamConstraintProfile("1080p"));

    await r.offer("m1", "cam-a");
    r.link(0).move("connected");
    r.sent.length = 0;
    r.from("m1", "camera-ready", "cam-a");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.sent).toEqual([]);
  });

  it("drops a camera whose offer cannot be used, so a later camera-ready starts over", async () => {
    const r = rig();
    await r.offer("m1", "cam-a", "broken");
    expect(r.labels()).toEqual([]);
    await r.offer("m2", "cam-b", "not base64!");
    r.from("m3", "offer", "cam-c", { offer: { sdp: "%%%", _encoded: true } });
    await vi.advanceTimersByTimeAsync(0);
    expect(r.labels()).toEqual(["Camera 1=cam-b"]);
  });

  it("keeps camera ids such as __proto__ apart from everything else", async () => {
    const r = rig();
    await r.offer("m1", "__proto__");
    await r.offer("m2", "constructor");
    expect(r.labels()).toEqual(["Camera 1=__proto__", "Camera 2=constructor"]);
    r.link(0).move("connected");
    expect(r.cameras().get("__proto__")?.connected).toBe(true);
  });
});

describe("a second offer for a camera", () => {
  it.each([
    ["connected", "connected" as const],
    ["answered, still connecting", "connecting" as const],
  ])("is ignored while its link is %s", async (_name, state) => {
    const r = rig();
    await r.offer("m1", "cam-a");
    r.link(0).move(state);
    const before = r.cameras().get("cam-a");
    await r.offer("m1", "cam-a");
    expect(r.links).toHaveLength(1);
    expect(r.cameras().get("cam-a")).toBe(before);
  });

  it("replaces a lost link at once, keeping the camera's place", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    await r.offer("m2", "cam-b");
    r.link(0).move("connected");
    await vi.advanceTimersByTimeAsync(3_000);
    r.link(0).move("disconnected");

    await r.offer("m1", "cam-a");
    expect(r.links).toHaveLength(3);
    expect(r.link(0).closed).toBe(true);
    expect(r.controller.links.get("cam-a")).toBe(r.link(2));
    expect(r.labels()).toEqual(["Camera 1=cam-a", "Camera 2=cam-b"]);
    expect(r.sent.filter((m) => m.type === "answer" && m.cameraId === "cam-a")).toHaveLength(2);
    // The old link's late events no longer touch the camera.
    r.link(0).move("failed");
    expect(r.labels()).toEqual(["Camera 1=cam-a", "Camera 2=cam-b"]);
  });
});

describe("link states", () => {
  it("keeps a camera that comes back within 5 s of a disconnect", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    r.link(0).move("connected");
    r.link(0).move("disconnected");
    expect(r.cameras().get("cam-a")?.connected).toBe(false);
    await vi.advanceTimersByTimeAsync(4_000);
    r.link(0).move("connected");
    expect(r.cameras().get("cam-a")?.connected).toBe(true);
    expect(r.events.filter((e) => e.event === "camera_disconnected")).toEqual([]);
  });

  it("drops a camera disconnected again more than 5 s after the first time", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    r.link(0).move("disconnected");
    await vi.advanceTimersByTimeAsync(2_000);
    r.link(0).move("connecting");
    await vi.advanceTimersByTimeAsync(4_000);
    r.link(0).move("disconnected");
    expect(r.labels()).toEqual([]);
    expect(r.controller.disconnectReasons.get("cam-a")).toBe("timeout");
    expect(r.events.filter((e) => e.event === "camera_disconnected")).toHaveLength(1);
  });

  it("drops a disconnected link whose ICE has failed as failed", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    r.link(0).move("disconnected", "failed");
    expect(r.controller.disconnectReasons.get("cam-a")).toBe("failed");
  });

  it("reports connected once per connection and the timings once per camera", async () => {
    const r = rig();
    r.from("m1", "camera-ready", "cam-a");
    await vi.advanceTimersByTimeAsync(100);
    await r.offer("m1", "cam-a");
    r.link(0).move("connected");
    r.link(0).deliverTrack();
    await vi.advanceTimersByTimeAsync(0);
    r.link(0).move("connected");
    await vi.advanceTimersByTimeAsync(0);

    const names = r.events.map((e) => e.event);
    expect(names.filter((n) => n === "camera_connected")).toHaveLength(1);
    expect(names.filter((n) => n === "camera_connection_timing")).toHaveLength(1);
    const connected = r.events.find((e) => e.event === "camera_connected")!.properties;
    expect(connected).toMatchObject({ camera_count: 1, connection_time_ms: 100, cpu_percent: 12.5 });

    // The same camera pairing again after a drop sends no second timing event.
    r.link(0).move("failed");
    await vi.advanceTimersByTimeAsync(2_000);
    r.from("m1", "camera-ready", "cam-a");
    await vi.advanceTimersByTimeAsync(0);
    await r.offer("m1", "cam-a");
    r.link(1).deliverTrack();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.events.filter((e) => e.event === "camera_connection_timing")).toHaveLength(1);
  });

  it("sends none of the three events without consent", async () => {
    const r = rig({ analytics: false });
    await r.offer("m1", "cam-a");
    r.link(0).move("connected");
    await vi.advanceTimersByTimeAsync(0);
    r.link(0).move("failed");
    expect(r.events.filter((e) => e.event !== "camera_connection_timing")).toEqual([]);
  });
});

describe("stall check", () => {
  async function playing(r: ReturnType<typeof rig>) {
    await r.offer("m1", "cam-a");
    r.link(0).move("connected");
    r.link(0).deliverTrack();
    await vi.advanceTimersByTimeAsync(0);
    return r.videos[0]!;
  }

  it("keeps a connected camera whose picture froze", async () => {
    const r = rig();
    const video = await playing(r);
    video.paused = true;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.labels()).toEqual(["Camera 1=cam-a"]);
  });

  it("quietly drops a camera without picture whose link is gone", async () => {
    const r = rig();
    const video = await playing(r);
    video.dispatchEvent(new Event("loadedmetadata"));
    expect(r.cameras().get("cam-a")).toMatchObject({
      width: 360,
      height: 640,
      aspectRatio: "0.56",
      orientation: "portrait",
      connected: true,
    });
    video.readyState = 1;
    r.link(0).move("disconnected");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(r.labels()).toEqual(["Camera 1=cam-a"]);
    await vi.advanceTimersByTimeAsync(1_100);
    expect(r.labels()).toEqual([]);
    expect(r.events.filter((e) => e.event === "camera_disconnected")).toEqual([]);
  });
});

describe("camera ids belong to the member that first used them", () => {
  it.each([
    ["an offer", (r: ReturnType<typeof rig>) => r.offer("intruder", "cam-a")],
    [
      "a candidate",
      async (r: ReturnType<typeof rig>) =>
        r.from("intruder", "ice-candidate", "cam-a", { candidate: { candidate: "x" } }),
    ],
    [
      "a camera-ready",
      async (r: ReturnType<typeof rig>) => {
        r.from("intruder", "camera-ready", "cam-a");
        await vi.advanceTimersByTimeAsync(0);
      },
    ],
  ])("another member's %s changes nothing", async (_name, act) => {
    const r = rig();
    await r.offer("m1", "cam-a");
    r.link(0).move("disconnected");
    const sentBefore = r.sent.length;
    await act(r);
    expect(r.links).toHaveLength(1);
    expect(r.link(0).candidates).toEqual([]);
    expect(r.sent).toHaveLength(sentBefore);
  });

  it.each([
    ["its link failed", true, (r: Rig) => r.link(0).move("failed")],
    ["its member left before the link connected", true, (r: Rig) => r.controller.releaseMember("m1")],
    [
      "its member left after the link connected",
      false,
      (r: Rig) => {
        r.link(0).move("connected");
        r.controller.releaseMember("m1");
      },
    ],
  ])("once %s, is free for another member: %s", async (_name, free, act) => {
    const r = rig();
    await r.offer("m1", "cam-a");
    act(r);
    await r.offer("m2", "cam-a");
    expect(r.links).toHaveLength(free ? 2 : 1);
    expect(r.link(0).closed).toBe(free);
    expect(r.labels()).toEqual(["Camera 1=cam-a"]);
  });

  it("stays with a phone whose socket dropped and returns to it when it comes back", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    r.link(0).move("connected");
    r.controller.releaseMember("m1");
    // The phone's network went too: its link is lost but not yet dropped.
    r.link(0).move("disconnected");

    await r.ready("intruder", "cam-a");
    await r.offer("intruder", "cam-a");
    expect(r.sentTo("cam-a")).toEqual(["answer"]);
    expect(r.links).toHaveLength(1);

    await r.ready("m1", "cam-a");
    expect(r.sentTo("cam-a")).toEqual(["answer", "stream-constraints", "offer-request"]);
    await r.offer("m1", "cam-a");
    expect(r.links).toHaveLength(2);
    expect(r.controller.links.get("cam-a")).toBe(r.link(1));
    expect(r.labels()).toEqual(["Camera 1=cam-a"]);
  });

  it("drops a member's camera message when the channel named no member", async () => {
    const r = rig();
    r.controller.handleSignaling({ type: "offer", senderId: "p", cameraId: "cam-a", data: { offer: {} } }, "v", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.links).toHaveLength(0);
  });
});

it("closes every link and forgets every camera on a session change", async () => {
  const r = rig();
  await r.offer("m1", "cam-a");
  await r.offer("m2", "cam-b");
  r.controller.closeAll();
  expect(r.links.every((link) => link.closed)).toBe(true);
  expect(r.labels()).toEqual([]);
  expect(r.controller.links.size).toBe(0);
});

describe("a member holds one camera", () => {
  it("ignores its messages for a second camera id, with one line", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    for (let i = 0; i < 3; i++) {
      await r.ready("m1", `cam-${i}`);
      await r.offer("m1", `cam-${i}`);
      await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(r.labels()).toEqual(["Camera 1=cam-a"]);
    expect(r.links).toHaveLength(1);
    expect(r.sent.filter((m) => m.cameraId !== "cam-a")).toEqual([]);
    expect(warnings(/already has camera cam-a/)).toHaveLength(1);
  });
});

describe("links that do not connect", () => {
  it(`are closed and forgotten ${CONNECT_TIMEOUT_MS / 1000} s after they were opened`, async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    await r.offer("m2", "cam-b");
    await vi.advanceTimersByTimeAsync(10_000);
    r.link(1).move("connected");
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS - 10_000 - 1);
    expect(r.labels()).toEqual(["Camera 1=cam-a", "Camera 2=cam-b"]);

    await vi.advanceTimersByTimeAsync(1);
    expect(r.link(0).closed).toBe(true);
    expect(r.labels()).toEqual(["Camera 1=cam-b"]);
    expect(r.events.filter((e) => e.event === "camera_disconnected")).toEqual([]);
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(r.labels()).toEqual(["Camera 1=cam-b"]);
  });

  it(`are at most ${MAX_LINKS}; a camera finds a place once one is given up`, async () => {
    const r = rig();
    for (let i = 1; i <= MAX_LINKS; i++) await r.offer(`m${i}`, `cam-${i}`);
    await r.ready("late", "cam-late");
    await r.offer("late", "cam-late");
    expect(r.links).toHaveLength(MAX_LINKS);
    expect(r.sentTo("cam-late")).toEqual([]);

    r.controller.releaseMember("m1");
    await vi.advanceTimersByTimeAsync(1_000);
    await r.ready("late", "cam-late");
    expect(r.sentTo("cam-late")).toEqual(["stream-constraints", "offer-request"]);
    await r.offer("late", "cam-late");
    expect(r.controller.links.has("cam-late")).toBe(true);
    expect(r.labels()).toHaveLength(MAX_LINKS);
  });

  it("are closed when their member leaves, the member's connected camera is not", async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    await r.offer("m2", "cam-b");
    r.link(1).move("connected");
    r.controller.releaseMember("m1");
    r.controller.releaseMember("m2");
    expect(r.link(0).closed).toBe(true);
    expect(r.link(1).closed).toBe(false);
    expect(r.labels()).toEqual(["Camera 1=cam-b"]);
  });
});

describe("the work a member can cause is bounded", () => {
  it(`adds at most ${MAX_CANDIDATES_PER_LINK} candidates to a link`, async () => {
    const r = rig();
    await r.offer("m1", "cam-a");
    for (let i = 0; i < MAX_CANDIDATES_PER_LINK + 10; i++) {
      r.from("m1", "ice-candidate", "cam-a", { candidate: { candidate: `candidate:${i}` } });
      if (i % 10 === 9) await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(r.link(0).candidates).toHaveLength(MAX_CANDIDATES_PER_LINK);
    expect(warnings(/ICE candidates for cam-a/)).toHaveLength(1);
  });

  it("handles camera-ready at most once a second per camera, without reading the settings for repeats", async () => {
    const r = rig();
    for (let i = 0; i < 10; i++) {
      r.from("m1", "camera-ready", "cam-a");
      await vi.advanceTimersByTimeAsync(99);
    }
    expect(r.sentTo("cam-a")).toEqual(["stream-constraints", "offer-request"]);
    expect(r.readProfile).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10);
    await r.ready("m1", "cam-a");
    expect(r.sentTo("cam-a")).toHaveLength(4);
    expect(r.readProfile).toHaveBeenCalledTimes(2);
  });

  it(`drops a member's messages beyond ${MAX_MESSAGES_PER_MEMBER_PER_SECOND} a second, with one line`, async () => {
    const r = rig();
    for (let i = 0; i < 3 * MAX_MESSAGES_PER_MEMBER_PER_SECOND; i++) r.from("m1", "button-tapped", "cam-a");
    r.from("m2", "button-tapped", "cam-b");
    expect(r.sessionSignals).toHaveLength(MAX_MESSAGES_PER_MEMBER_PER_SECOND + 1);
    await vi.advanceTimersByTimeAsync(1_000);
    for (let i = 0; i < 2 * MAX_MESSAGES_PER_MEMBER_PER_SECOND; i++) r.from("m1", "button-tapped", "cam-a");
    expect(r.sessionSignals).toHaveLength(2 * MAX_MESSAGES_PER_MEMBER_PER_SECOND + 1);
    expect(warnings(/Dropping messages from m1/)).toHaveLength(1);
    expect(warnings(/Dropping messages/)).toHaveLength(1);
  });

  it("opens at most one link a second for a member whose offers keep failing", async () => {
    const r = rig();
    for (let i = 0; i < 3; i++) await r.offer("m1", "cam-a", "broken");
    expect(r.links).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    await r.offer("m1", "cam-a", "broken");
    expect(r.links).toHaveLength(2);
    expect(r.labels()).toEqual([]);
  });
});
