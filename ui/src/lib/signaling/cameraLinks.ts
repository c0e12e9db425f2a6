// One receive-only WebRTC link per phone camera, and the camera records built on them. The
// channel is not known here: messages come in through `handleSignaling` and go out through
// `sendSignal`.
//
// Any member of the session's channel may send anything, so a member is held to what a phone
// needs. A camera id is bound to the member that first used it, so another member cannot offer or
// trickle candidates on that camera's behalf, nor get itself shown under it, and the binding
// outlasts the member's socket: it ends only when the camera's link is dropped. A member holds
// one camera at a time, links are few, and each member's messages, candidates and announcements
// are bounded, so that no member can crowd out the phones or keep the page busy.
import { encodeSdp, insertBandwidthLines, offerSdp, parseSignal } from "./protocol";
import type { IncomingSignal, StreamConstraintProfile } from "./protocol";

export type Orientation = "landscape" | "portrait" | "square";

export interface Camera {
  uuid: string;
  number: number;
  label: string;
  connected: boolean;
  width?: number;
  height?: number;
  aspectRatio?: string;
  orientation?: Orientation;
}

export interface ConnectionTimings {
  signalingStart?: number;
  offerReceived?: number;
  answerSent?: number;
  iceConnected?: number;
  firstFramePlaying?: number;
}

export type DisconnectReason = "failed" | "timeout";
export type SessionSignal = "button-tapped" | "network-mismatch" | "network-resolved";

export const STALL_CHECK_INTERVAL_MS = 1_000;
export const STALL_AFTER_MS = 3_000;
export const DISCONNECT_TIMEOUT_MS = 5_000;
const FRAME_POLL_INTERVAL_MS = 250;

// A pairing on one network connects within a few seconds; a link still not connected after this
// long never will, and would otherwise hold its place and its record for the rest of the run.
export const CONNECT_TIMEOUT_MS = 20_000;
// Two cameras are shown and recorded; two more places let a phone that comes back under a new id
// pair while its old link is still being given up. Far below the browser's own limit on links.
export const MAX_LINKS = 4;
// A phone has a few candidates per network interface; no honest phone comes near this.
export const MAX_CANDIDATES_PER_LINK = 50;
// A phone repeats "camera-ready" every couple of seconds until it is asked for its offer; each
// one handled costs a settings read and two messages, so repeats in between are dropped.
export const CAMERA_READY_INTERVAL_MS = 1_000;
// A phone's offers come one per request, seconds apart; each new link costs the browser a peer
// connection, and closed ones are only given back when collected.
export const LINK_OPEN_INTERVAL_MS = 1_000;
// The channel lets each connection send ten events a second; twice that covers a phone on two
// sockets while it reconnects.
export const MAX_MESSAGES_PER_MEMBER_PER_SECOND = 20;
const RATE_WINDOW_MS = 1_000;

// HTMLMediaElement's readyState values, spelled out so that no element is needed to read them.
const HAVE_CURRENT_DATA = 2;
const HAVE_FUTURE_DATA = 3;

export interface CameraLinkDeps {
  /** Hands one message to the channel; false when it could not be sent. */
  sendSignal(type: string, data: unknown, cameraId: string): boolean;
  iceServers: RTCIceServer[];
  /** The stream profile from freshly read settings. */
  readProfile(): Promise<StreamConstraintProfile>;
  onCamerasChange(cameras: ReadonlyMap<string, Camera>): void;
  onSessionSignal(signal: SessionSignal): void;
  /** Sends an analytics event when the consent gate is open. */
  capture(event: string, properties: Record<string, unknown>): void;
  analyticsEnabled(): boolean;
  sampleSystem(): Promise<Record<string, number> | null>;
  now?(): number;
  createPeerConnection?(config: RTCConfiguration): RTCPeerConnection;
  createVideoElement?(): HTMLVideoElement;
}

export interface CameraLinks {
  readonly links: Map<string, RTCPeerConnection>;
  readonly videos: Map<string, HTMLVideoElement>;
  readonly timings: Map<string, ConnectionTimings>;
  readonly disconnectReasons: Map<string, DisconnectReason>;
  /**
   * `member` is the channel member a client event came from (null when the server named none);
   * the service's own events, which no member can send, pass undefined.
   */
  handleSignaling(raw: unknown, senderId: string, member?: string | null): void;
  /**
   * A member left the channel: its camera is closed unless its link has connected, in which case
   * the picture goes on and the camera id stays the member's for when its socket comes back.
   */
  releaseMember(userId: string): void;
  /** Closes every link and forgets every camera: a session change or the end of the run. */
  closeAll(): void;
}

/** What the page keeps per sender to bound its work: its message rate and the lines it caused. */
interface SenderState {
  windowStart: number;
  messages: number;
  lastLinkOpened?: number;
  noted: Set<string>;
}

// Events that name no member (the service's, or a server that names none) share one state.
const NO_MEMBER = "";

function orientationOf(width: number, height: number): Orientation {
  if (width > height) return "landscape";
  if (height > width) return "portrait";
  return "square";
}

/** A link that has its phone's offer, or is connected: a further offer is not for it. */
function isBusy(link: RTCPeerConnection): boolean {
  return (
    link.connectionState === "connected" ||
    link.signalingState === "have-remote-offer" ||
    link.signalingState === "stable"
  );
}

/** A link that lost its connection; a fresh offer from its phone replaces it. */
function isLost(link: RTCPeerConnection): boolean {
  const state = link.connectionState;
  return state === "disconnected" || state === "failed" || state === "closed";
}

export function createCameraLinks(deps: CameraLinkDeps): CameraLinks {
  const now = deps.now ?? Date.now;
  const newLink = deps.createPeerConnection ?? ((config) => new RTCPeerConnection(config));
  const newVideo = deps.createVideoElement ?? (() => document.createElement("video"));

  const links = new Map<string, RTCPeerConnection>();
  const videos = new Map<string, HTMLVideoElement>();
  const timings = new Map<string, ConnectionTimings>();
  const disconnectReasons = new Map<string, DisconnectReason>();
  const lastFrame = new Map<string, number>();
  const firstDisconnected = new Map<string, number>();
  const connectedMarks = new Set<string>();
  const heartbeats = new Map<string, { video: HTMLVideoElement }>();
  const wiredVideos = new WeakSet<HTMLVideoElement>();
  // camera id -> member, and member -> its one camera id
  const owners = new Map<string, string>();
  const heldBy = new Map<string, string>();
  const senders = new Map<string, SenderState>();
  const everConnected = new WeakSet<RTCPeerConnection>();
  const candidateCounts = new WeakMap<RTCPeerConnection, number>();
  const connectTimers = new Map<string, ReturnType<typeof setTimeout>>();
  const readyHandledAt = new Map<string, number>();
  let order: string[] = [];
  let cameras = new Map<string, Camera>();
  let stallTimer: ReturnType<typeof setInterval> | undefined;

  const publish = (next: Map<string, Camera>) => {
    cameras = next;
    deps.onCamerasChange(new Map(cameras));
    clearInterval(stallTimer);
    stallTimer = setInterval(checkStalls, STALL_CHECK_INTERVAL_MS);
  };

  const updateCamera = (id: string, patch: Partial<Camera>) => {
    const record = cameras.get(id);
    if (!record) return;
    const next = new Map(cameras);
    next.set(id, { ...record, ...patch });
    publish(next);
  };

  const renumberCameras = () => {
    const next = new Map<string, Camera>();
    order.forEach((id, place) => {
      const record = cameras.get(id);
      if (record) next.set(id, { ...record, number: place + 1, label: `Camera ${place + 1}` });
    });
    publish(next);
  };

  const senderState = (member: string | null | undefined): SenderState => {
    const key = member ?? NO_MEMBER;
    let state = senders.get(key);
    if (!state) {
      state = { windowStart: now(), messages: 0, noted: new Set() };
      senders.set(key, state);
    }
    return state;
  };

  // A refusal is written once per sender and kind: a flood must not become a flood of lines,
  // each of which the page hands on to the native log.
  const noteOnce = (member: string | null | undefined, kind: string, line: string) => {
    const { noted } = senderState(member);
    if (noted.has(kind)) return;
    noted.add(kind);
    console.warn(line);
  };

  const bind = (id: string, member: string) => {
    owners.set(id, member);
    heldBy.set(member, id);
  };

  const unbind = (id: string) => {
    const member = owners.get(id);
    owners.delete(id);
    if (member !== undefined && heldBy.get(member) === id) heldBy.delete(member);
    readyHandledAt.delete(id);
  };

  const stopConnectTimer = (id: string) => {
    clearTimeout(connectTimers.get(id));
    connectTimers.delete(id);
  };

  const forget = (id: string) => {
    const link = links.get(id);
    links.delete(id);
    link?.close();
    stopConnectTimer(id);
    unbind(id);
    order = order.filter((other) => other !== id);
    const next = new Map(cameras);
    next.delete(id);
    cameras = next;
    firstDisconnected.delete(id);
  };

  const forgetPicture = (id: string) => {
    lastFrame.delete(id);
    videos.delete(id);
    heartbeats.delete(id);
  };

  const drop = (id: string, reason: DisconnectReason) => {
    disconnectReasons.set(id, reason);
    connectedMarks.delete(id);
    forget(id);
    if (deps.analyticsEnabled()) {
      deps.capture("camera_disconnected", { camera_count: links.size, reason });
    }
    forgetPicture(id);
    renumberCameras();
  };

  const quietDrop = (id: string) => {
    forget(id);
    forgetPicture(id);
    renumberCameras();
  };

  function checkStalls() {
    const time = now();
    for (const [id, last] of [...lastFrame]) {
      if (time - last <= STALL_AFTER_MS) continue;
      const video = videos.get(id);
      const showsPicture =
        video !== undefined &&
        !video.paused &&
        video.readyState >= HAVE_CURRENT_DATA &&
        video.videoWidth > 0 &&
        video.videoHeight > 0;
      if (showsPicture) continue;
      const state = links.get(id)?.connectionState;
      if (state === "connected" || state === "connecting") continue;
      quietDrop(id);
    }
  }

  const startHeartbeat = (id: string, video: HTMLVideoElement) => {
    if (heartbeats.get(id)?.video === video) return;
    const beat = { video };
    heartbeats.set(id, beat);
    lastFrame.set(id, now());
    const current = () => heartbeats.get(id) === beat && videos.get(id) === video;
    if (typeof video.requestVideoFrameCallback === "function") {
      const onFrame = () => {
        if (!current()) return;
        if (video.paused) {
          heartbeats.delete(id);
          return;
        }
        lastFrame.set(id, now());
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
    } else {
      const poll = setInterval(() => {
        if (!current()) {
          clearInterval(poll);
          return;
        }
        if (
          !video.paused &&
          video.readyState >= HAVE_CURRENT_DATA &&
          video.videoWidth > 0 &&
          video.videoHeight > 0
        ) {
          lastFrame.set(id, now());
        }
      }, FRAME_POLL_INTERVAL_MS);
    }
  };

  const onPlaying = (id: string, video: HTMLVideoElement) => {
    if (videos.get(id) !== video) return;
    const time = now();
    lastFrame.set(id, time);
    const timing = timings.get(id);
    if (timing?.signalingStart !== undefined && timing.firstFramePlaying === undefined) {
      timing.firstFramePlaying = time;
      const start = timing.signalingStart;
      const offer = timing.offerReceived;
      const answer = timing.answerSent;
      const ice = timing.iceConnected;
      deps.capture("camera_connection_timing", {
        signaling_to_offer_ms: (offer ?? time) - start,
        offer_to_answer_ms: (answer ?? time) - (offer ?? start),
        answer_to_ice_ms: (ice ?? time) - (answer ?? start),
        ice_to_video_ms: time - (ice ?? start),
        total_time_ms: time - start,
      });
    }
    updateCamera(id, { connected: true });
  };

  const wireVideo = (id: string, video: HTMLVideoElement) => {
    if (wiredVideos.has(video)) return;
    wiredVideos.add(video);
    const onSize = () => {
      if (videos.get(id) !== video) return;
      const width = video.videoWidth;
      const height = video.videoHeight;
      if (!width || !height) return;
      updateCamera(id, {
        width,
        height,
        aspectRatio: (width / height).toFixed(2),
        orientation: orientationOf(width, height),
      });
    };
    video.addEventListener("loadedmetadata", onSize);
    video.addEventListener("resize", onSize);
    video.addEventListener("playing", () => {
      if (videos.get(id) === video) startHeartbeat(id, video);
    });
    video.addEventListener("pause", () => {
      if (heartbeats.get(id)?.video === video) heartbeats.delete(id);
    });
  };

  const onTrack = (id: string, link: RTCPeerConnection, event: RTCTrackEvent) => {
    if (links.get(id) !== link) return;
    let video = videos.get(id);
    if (!video) {
      video = newVideo();
      video.autoplay = true;
      video.playsInline = true;
      video.muted = true;
      videos.set(id, video);
    }
    const stream = event.streams[0];
    if (!stream) return;
    event.track.addEventListener("ended", () => console.log("[WEBRTC] Track ended for", id));
    video.srcObject = stream;
    wireVideo(id, video);
    if (video.readyState >= HAVE_FUTURE_DATA) startHeartbeat(id, video);
    const element = video;
    element.play().then(
      () => onPlaying(id, element),
      (error: unknown) => console.error("[WEBRTC] Play error:", error),
    );
  };

  const onConnectionState = (id: string, link: RTCPeerConnection) => {
    if (links.get(id) !== link) return;
    const state = link.connectionState;
    console.log(`[WEBRTC] ${id} connection state:`, state);
    switch (state) {
      case "connected": {
        everConnected.add(link);
        stopConnectTimer(id);
        firstDisconnected.delete(id);
        const timing = timings.get(id);
        if (timing) timing.iceConnected = now();
        updateCamera(id, { connected: true });
        if (!connectedMarks.has(id)) {
          connectedMarks.add(id);
          if (deps.analyticsEnabled()) void reportConnected(timing?.signalingStart);
        }
        return;
      }
      case "disconnected":
      case "failed": {
        if (state === "failed" || link.iceConnectionState === "failed") {
          drop(id, "failed");
          return;
        }
        const first = firstDisconnected.get(id);
        if (first !== undefined && now() - first > DISCONNECT_TIMEOUT_MS) {
          drop(id, "timeout");
          return;
        }
        if (first === undefined) firstDisconnected.set(id, now());
        updateCamera(id, { connected: false });
        return;
      }
      default:
        updateCamera(id, { connected: false });
    }
  };

  const reportConnected = async (signalingStart: number | undefined) => {
    const connectedAt = now();
    const sample = await deps.sampleSystem().catch(() => null);
    deps.capture("camera_connected", {
      camera_count: links.size,
      ...(signalingStart !== undefined && { connection_time_ms: connectedAt - signalingStart }),
      ...sample,
    });
  };

  const createPeerConnection = (id: string): RTCPeerConnection => {
    const link = newLink({ iceServers: deps.iceServers });
    links.set(id, link);
    link.addEventListener("icecandidate", (event) => {
      if (event.candidate && links.get(id) === link) {
        deps.sendSignal("ice-candidate", { candidate: event.candidate.toJSON() }, id);
      }
    });
    link.addEventListener("track", (event) => onTrack(id, link, event));
    link.addEventListener("connectionstatechange", () => onConnectionState(id, link));
    link.addEventListener("iceconnectionstatechange", () =>
      console.log(`[WEBRTC] ${id} ICE state:`, link.iceConnectionState),
    );
    stopConnectTimer(id);
    connectTimers.set(
      id,
      setTimeout(() => {
        connectTimers.delete(id);
        if (links.get(id) !== link || everConnected.has(link)) return;
        console.warn(`[WEBRTC] ${id} did not connect within ${CONNECT_TIMEOUT_MS} ms`);
        quietDrop(id);
      }, CONNECT_TIMEOUT_MS),
    );
    return link;
  };

  const linksFull = (id: string) => !links.has(id) && links.size >= MAX_LINKS;
  const fullText = `${MAX_LINKS} links open`;

  const onCameraReady = async (id: string, member: string | null | undefined) => {
    if (links.get(id)?.connectionState === "connected") return;
    if (linksFull(id)) {
      noteOnce(member, "links-full", `[WEBRTC] Ignored camera-ready for ${id}: ${fullText}`);
      return;
    }
    const profile = await deps.readProfile();
    deps.sendSignal("stream-constraints", profile, id);
    if (!timings.has(id)) timings.set(id, { signalingStart: now() });
    deps.sendSignal("offer-request", { timestamp: Date.now() }, id);
  };

  // Whether `member` may open a link now; counts the opening when it may.
  const mayOpenLink = (id: string, member: string | null | undefined): boolean => {
    if (linksFull(id)) {
      noteOnce(member, "links-full", `[WEBRTC] Ignored offer for ${id}: ${fullText}`);
      return false;
    }
    const state = senderState(member);
    const time = now();
    if (state.lastLinkOpened !== undefined && time - state.lastLinkOpened < LINK_OPEN_INTERVAL_MS) {
      const line = `[WEBRTC] Ignored offer for ${id}: another link opened just before`;
      noteOnce(member, "link-rate", line);
      return false;
    }
    state.lastLinkOpened = time;
    return true;
  };

  const handleOffer = async (
    offer: { sdp?: unknown; _encoded?: unknown },
    id: string,
    member: string | null | undefined,
  ) => {
    const existing = links.get(id);
    const keeps = existing !== undefined && isBusy(existing) && !isLost(existing);
    if (!keeps && !mayOpenLink(id, member)) return;
    const timing = timings.get(id);
    if (timing) timing.offerReceived = now();
    let link: RTCPeerConnection | undefined;
    try {
      const sdp = offerSdp(offer);
      if (keeps) return;
      if (existing) {
        // The phone lost its link and offers again: start over on a fresh link at once
        // instead of leaving it unpaired until the stale one is swept away.
        links.delete(id);
        existing.close();
        stopConnectTimer(id);
        firstDisconnected.delete(id);
        connectedMarks.delete(id);
      }
      if (!order.includes(id)) order.push(id);
      const number = order.indexOf(id) + 1;
      link = createPeerConnection(id);
      const next = new Map(cameras);
      next.set(id, { ...cameras.get(id), uuid: id, number, label: `Camera ${number}`, connected: false });
      publish(next);

      // The settings are read while the browser applies the offer, not after it: the read is a
      // round trip to the core, and the answer waits for both.
      const profileRead = deps.readProfile();
      profileRead.catch(() => {});
      await link.setRemoteDescription({ type: "offer", sdp });
      for (const transceiver of link.getTransceivers()) {
        if (transceiver.receiver.track.kind !== "video") transceiver.direction = "inactive";
      }
      const answer = await link.createAnswer();
      const profile = await profileRead;
      let answerSdp = answer.sdp ?? "";
      if (answerSdp && profile.maxBitrateBps > 0) {
        answerSdp = insertBandwidthLines(answerSdp, profile.maxBitrateBps);
      }
      await link.setLocalDescription({ type: "answer", sdp: answerSdp });
      if (links.get(id) !== link) return;
      deps.sendSignal(
        "answer",
        { answer: { type: "answer", sdp: encodeSdp(answerSdp), _encoded: true } },
        id,
      );
      if (timing) timing.answerSent = now();
    } catch (error) {
      console.error("[WEBRTC] ERROR processing offer:", error);
      // A newer link for the same camera (a later offer) is not this failure's to drop.
      if (link === undefined || links.get(id) === link || !links.has(id)) quietDrop(id);
    }
  };

  const handleIceCandidate = (candidate: RTCIceCandidateInit, id: string) => {
    const link = links.get(id);
    if (!link) return;
    const count = (candidateCounts.get(link) ?? 0) + 1;
    candidateCounts.set(link, count);
    if (count > MAX_CANDIDATES_PER_LINK) {
      if (count === MAX_CANDIDATES_PER_LINK + 1) {
        const added = MAX_CANDIDATES_PER_LINK;
        console.warn(`[WEBRTC] Ignoring further ICE candidates for ${id}: ${added} added`);
      }
      return;
    }
    // A failed addition is left to the window's handler for unhandled rejections.
    void link.addIceCandidate(candidate);
  };

  /** Counts one message against its member's rate; false once the member is past it. */
  const withinRate = (member: string | null): boolean => {
    const state = senderState(member);
    const time = now();
    if (time - state.windowStart >= RATE_WINDOW_MS) {
      state.windowStart = time;
      state.messages = 0;
    }
    state.messages += 1;
    if (state.messages <= MAX_MESSAGES_PER_MEMBER_PER_SECOND) return true;
    const who = member ?? "an unnamed member";
    const limit = MAX_MESSAGES_PER_MEMBER_PER_SECOND;
    noteOnce(member, "rate", `[WEBRTC] Dropping messages from ${who} beyond ${limit} a second`);
    return false;
  };

  /** Whether a camera message may act for its camera; binds the camera to its first member. */
  const fromBoundMember = (signal: IncomingSignal, member: string | null | undefined): boolean => {
    if (!("cameraId" in signal) || member === undefined) return true;
    if (member === null) return false;
    const id = signal.cameraId;
    const owner = owners.get(id);
    if (owner === member) return true;
    if (owner !== undefined) {
      const line = `[WEBRTC] Ignored ${signal.type} for ${id} from another member`;
      noteOnce(member, `other:${signal.type}`, line);
      return false;
    }
    const held = heldBy.get(member);
    if (held !== undefined) {
      const line = `[WEBRTC] Ignored ${signal.type} for ${id}: the member already has camera ${held}`;
      noteOnce(member, "second", line);
      return false;
    }
    bind(id, member);
    return true;
  };

  /** Whether a "camera-ready" comes long enough after the last one handled for its camera. */
  const readyDue = (id: string): boolean => {
    const time = now();
    const last = readyHandledAt.get(id);
    if (last !== undefined && time - last < CAMERA_READY_INTERVAL_MS) return false;
    readyHandledAt.set(id, time);
    return true;
  };

  return {
    links,
    videos,
    timings,
    disconnectReasons,
    handleSignaling(raw, senderId, member) {
      if (member !== undefined && !withinRate(member)) return;
      const signal = parseSignal(raw, senderId);
      if (!signal || !fromBoundMember(signal, member)) return;
      switch (signal.type) {
        case "button-tapped":
        case "network-mismatch":
        case "network-resolved":
          deps.onSessionSignal(signal.type);
          return;
        case "camera-ready":
          if (readyDue(signal.cameraId)) void onCameraReady(signal.cameraId, member);
          return;
        case "offer":
          void handleOffer(signal.offer, signal.cameraId, member);
          return;
        case "ice-candidate":
          handleIceCandidate(signal.candidate, signal.cameraId);
      }
    },
    releaseMember(userId) {
      senders.delete(userId);
      const id = heldBy.get(userId);
      if (id === undefined) return;
      const link = links.get(id);
      if (link !== undefined && everConnected.has(link)) return;
      // Without its member a link still being set up cannot finish, and a bare id is free again.
      if (link !== undefined) quietDrop(id);
      else unbind(id);
    },
    closeAll() {
      clearInterval(stallTimer);
      stallTimer = undefined;
      for (const link of links.values()) link.close();
      links.clear();
      videos.clear();
      lastFrame.clear();
      firstDisconnected.clear();
      heartbeats.clear();
      connectedMarks.clear();
      for (const timer of connectTimers.values()) clearTimeout(timer);
      connectTimers.clear();
      owners.clear();
      heldBy.clear();
      senders.clear();
      readyHandledAt.clear();
      order = [];
      if (cameras.size > 0) {
        cameras = new Map();
        deps.onCamerasChange(new Map());
      }
    },
  };
}
