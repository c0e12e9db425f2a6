// One receive-only WebRTC link per phone camera, and the camera records built on them. The
// channel is not known here: messages come in through `handleSignaling` and go out through
// `sendSignal`.
//
// A camera id is bound to the channel member that first used it, so another member cannot
// answer, offer or trickle candidates on that camera's behalf, nor get itself shown under it.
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
  /** Frees the camera ids a departed member had used. */
  releaseMember(userId: string): void;
  /** Closes every link and forgets every camera: a session change or the end of the run. */
  closeAll(): void;
}

function orientationOf(width: number, height: number): Orientation {
  if (width > height) return "landscape";
  if (height > width) return "portrait";
  return "square";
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
  const members = new Map<string, string>();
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

  const forget = (id: string) => {
    const link = links.get(id);
    links.delete(id);
    link?.close();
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
    return link;
  };

  const onCameraReady = async (id: string) => {
    if (links.get(id)?.connectionState === "connected") return;
    const profile = await deps.readProfile();
    deps.sendSignal("stream-constraints", profile, id);
    if (!timings.has(id)) timings.set(id, { signalingStart: now() });
    deps.sendSignal("offer-request", { timestamp: Date.now() }, id);
  };

  const handleOffer = async (offer: { sdp?: unknown; _encoded?: unknown }, id: string) => {
    const timing = timings.get(id);
    if (timing) timing.offerReceived = now();
    let link: RTCPeerConnection | undefined;
    try {
      const sdp = offerSdp(offer);
      const existing = links.get(id);
      if (existing) {
        const busy =
          existing.connectionState === "connected" ||
          existing.signalingState === "have-remote-offer" ||
          existing.signalingState === "stable";
        if (busy && !isLost(existing)) return;
        // The phone lost its link and offers again: start over on a fresh link at once
        // instead of leaving it unpaired until the stale one is swept away.
        links.delete(id);
        existing.close();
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
    // A failed addition is left to the window's handler for unhandled rejections.
    if (link) void link.addIceCandidate(candidate);
  };

  const fromBoundMember = (signal: IncomingSignal, userId: string | null | undefined): boolean => {
    if (!("cameraId" in signal) || userId === undefined) return true;
    if (userId === null) return false;
    const owner = members.get(signal.cameraId);
    if (owner === undefined) {
      members.set(signal.cameraId, userId);
      return true;
    }
    if (owner === userId) return true;
    console.warn(`[WEBRTC] Ignored ${signal.type} for ${signal.cameraId} from another member`);
    return false;
  };

  return {
    links,
    videos,
    timings,
    disconnectReasons,
    handleSignaling(raw, senderId, member) {
      const signal = parseSignal(raw, senderId);
      if (!signal || !fromBoundMember(signal, member)) return;
      switch (signal.type) {
        case "button-tapped":
        case "network-mismatch":
        case "network-resolved":
          deps.onSessionSignal(signal.type);
          return;
        case "camera-ready":
          void onCameraReady(signal.cameraId);
          return;
        case "offer":
          void handleOffer(signal.offer, signal.cameraId);
          return;
        case "ice-candidate":
          handleIceCandidate(signal.candidate, signal.cameraId);
      }
    },
    releaseMember(userId) {
      for (const [cameraId, owner] of [...members]) {
        if (owner === userId) members.delete(cameraId);
      }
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
      members.clear();
      order = [];
      if (cameras.size > 0) {
        cameras = new Map();
        deps.onCamerasChange(new Map());
      }
    },
  };
}
