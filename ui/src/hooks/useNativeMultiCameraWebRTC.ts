// The session's channel and the camera links on it. The channel follows the session code and
// secret: a new session leaves the old channel, closes every link and joins the new one.
//
// The channel client is a large module that the first screen never needs: there is no channel
// before the pairing session has been created over the network, so the client loads then.
import { useEffect, useRef, useState, type RefObject } from "react";
import { toast } from "sonner";
import type Pusher from "pusher-js";
import type { Channel, PresenceChannel } from "pusher-js";
import { SIGNALING_CONFIG } from "../config/signalingConfig";
import { captureEvent, isAnalyticsEnabled } from "../lib/analytics";
import { lazyModule } from "../lib/lazyModule";
import { getLogger } from "../lib/logger";
import {
  createCameraLinks,
  type Camera,
  type CameraLinks,
  type ConnectionTimings,
  type DisconnectReason,
  type SessionSignal,
} from "../lib/signaling/cameraLinks";
import {
  channelName,
  CLIENT_EVENT,
  makeSenderId,
  OWNER_ID,
  SERVER_EVENT,
  streamConstraintProfile,
  type SignalingMessage,
  type StreamConstraintProfile,
} from "../lib/signaling/protocol";
import { createEventPacer } from "../lib/signaling/eventPacer";
import { getSystemPerformance } from "../lib/systemPerformance";
import { getSettingsAsync } from "./useSettings";

const logger = getLogger("SIGNALING");
const channelClient = lazyModule(() => import("pusher-js").then((module) => module.default));

export interface WsStatus {
  message: string;
  color: "yellow" | "green" | "red";
}

export const WS_STATUS = {
  connecting: { message: "Connecting...", color: "yellow" },
  connected: { message: "Connected", color: "green" },
  error: { message: "Connection error", color: "red" },
  disconnected: { message: "Disconnected", color: "yellow" },
  ready: { message: "Ready for cameras", color: "green" },
} as const satisfies Record<string, WsStatus>;

export interface MultiCameraWebRTC {
  wsStatus: WsStatus;
  cameras: ReadonlyMap<string, Camera>;
  videoRefs: RefObject<Map<string, HTMLVideoElement>>;
  peerConnectionsRef: RefObject<Map<string, RTCPeerConnection>>;
  connectionTimingsRef: RefObject<Map<string, ConnectionTimings>>;
  disconnectReasonsRef: RefObject<Map<string, DisconnectReason>>;
  hasRemotePeer: boolean;
  sessionStarted: boolean;
  networkMismatch: boolean;
}

export async function getCurrentStreamConstraintProfile(): Promise<StreamConstraintProfile> {
  // getSettingsAsync gives the defaults ("auto") when the read fails.
  const settings = await getSettingsAsync();
  return streamConstraintProfile(settings.recordingResolution);
}

interface MemberInfo {
  id: string;
  info?: { same_network?: unknown };
}

export function useNativeMultiCameraWebRTC(
  sessionCode: string,
  sessionSecret: string,
): MultiCameraWebRTC {
  const [wsStatus, setWsStatus] = useState<WsStatus>(WS_STATUS.connecting);
  const [cameras, setCameras] = useState<ReadonlyMap<string, Camera>>(() => new Map());
  const [hasRemotePeer, setHasRemotePeer] = useState(false);
  const [sessionStarted, setSessionStarted] = useState(false);
  const [networkMismatch, setNetworkMismatch] = useState(false);
  const [senderId] = useState(makeSenderId);
  const channelRef = useRef<Channel | null>(null);
  const [pacer] = useState(createEventPacer);
  const dropLogged = useRef(false);

  const [links] = useState<CameraLinks>(() =>
    createCameraLinks({
      // A client event reaches every member of the channel, whatever its target: a member that
      // only listens reads each answer's ICE credentials, fingerprint and addresses, as it reads
      // the phones' offers. That is how the channel works and what the phones speak, so it stays;
      // what keeps strangers out is the session code, without which no member gets in.
      sendSignal: (type, data, cameraId) => {
        const channel = channelRef.current;
        if (!channel) {
          console.error("[WEBRTC] No channel to send signal");
          return false;
        }
        const message: SignalingMessage = {
          type,
          data,
          senderId,
          cameraId: OWNER_ID,
          targetCameraId: cameraId,
        };
        // Past the channel's rate the service would drop the event; it waits its turn instead,
        // and goes to whatever channel is current then, or nowhere after a session change.
        const queued = pacer.send(() => {
          const current = channelRef.current;
          if (!current) {
            console.error("[WEBRTC] No channel to send signal");
            return;
          }
          const sent = current.trigger(CLIENT_EVENT, message);
          console.log("[WEBRTC] Sent", type, "to", cameraId || "all", "sent:", sent);
        });
        // Once per spell of a full queue: each console line also costs a native log call.
        if (!queued && !dropLogged.current)
          console.warn("[WEBRTC] Send queue full, dropping signals from", type, "to", cameraId || "all");
        dropLogged.current = !queued;
        return queued;
      },
      iceServers: SIGNALING_CONFIG.stunServers.map((urls) => ({ urls })),
      readProfile: getCurrentStreamConstraintProfile,
      onCamerasChange: setCameras,
      onSessionSignal: (signal: SessionSignal) => {
        if (signal === "button-tapped") {
          setSessionStarted(true);
          setNetworkMismatch(false);
        } else {
          setNetworkMismatch(signal === "network-mismatch");
        }
      },
      capture: (event, properties) => void captureEvent(event, properties),
      analyticsEnabled: isAnalyticsEnabled,
      sampleSystem: getSystemPerformance,
    }),
  );

  const videoRefs = useRef(links.videos);
  const peerConnectionsRef = useRef(links.links);
  const connectionTimingsRef = useRef(links.timings);
  const disconnectReasonsRef = useRef(links.disconnectReasons);

  useEffect(() => {
    if (!sessionCode || !sessionSecret) return;
    let active = true;
    let pusher: Pusher | null = null;

    const join = (PusherClient: typeof Pusher) => {
      console.log("[WEBRTC] Connecting to signaling server for session:", sessionCode);
      pusher = new PusherClient(SIGNALING_CONFIG.reverbKey, {
        cluster: "",
        wsHost: SIGNALING_CONFIG.reverbHost,
        wsPort: SIGNALING_CONFIG.reverbPort,
        wssPort: SIGNALING_CONFIG.reverbPort,
        forceTLS: SIGNALING_CONFIG.reverbScheme === "https",
        enabledTransports: ["ws", "wss"],
        disableStats: true,
        channelAuthorization: {
          endpoint: SIGNALING_CONFIG.authEndpoint,
          transport: "ajax",
          params: { role: OWNER_ID, session_secret: sessionSecret },
        },
      });
      pusher.connection.bind("state_change", (change: { previous: string; current: string }) =>
        console.log("[WEBRTC] Connection state:", change.previous, "->", change.current),
      );
      pusher.connection.bind("connected", () => setWsStatus(WS_STATUS.connected));
      pusher.connection.bind("error", (error: { type?: string; error?: { data?: unknown } }) => {
        console.error("[WEBRTC] Connection error:", error?.type ?? "unknown");
        setWsStatus(WS_STATUS.error);
      });

      const channel = pusher.subscribe(channelName(sessionCode)) as PresenceChannel;
      channelRef.current = channel;
      channel.bind("pusher:subscription_succeeded", () => setWsStatus(WS_STATUS.ready));
      channel.bind("pusher:subscription_error", (error: { status?: number }) =>
        console.error("[WEBRTC] Subscription error", error?.status ?? ""),
      );
      channel.bind(CLIENT_EVENT, (data: unknown, metadata?: { user_id?: string }) =>
        links.handleSignaling(data, senderId, metadata?.user_id ?? null),
      );
      channel.bind(SERVER_EVENT, (data: unknown) => links.handleSignaling(data, senderId));
      channel.bind("pusher:member_added", (member: MemberInfo) => {
        if (member.id === OWNER_ID) return;
        setHasRemotePeer(true);
        if (member.info?.same_network === false) setNetworkMismatch(true);
      });
      channel.bind("pusher:member_removed", (member: MemberInfo) => {
        if (member.id === OWNER_ID) return;
        links.releaseMember(member.id);
        setHasRemotePeer(false);
        setSessionStarted(false);
        setNetworkMismatch(false);
      });
    };

    channelClient.load().then(
      (PusherClient) => {
        if (active) join(PusherClient);
      },
      (error: unknown) => {
        if (!active) return;
        logger.error("Failed to load the signaling client", { error });
        setWsStatus(WS_STATUS.error);
        toast.error("Failed to connect to signaling server");
      },
    );

    return () => {
      active = false;
      console.log("[WEBRTC] Cleanup");
      channelRef.current = null;
      pacer.clear();
      pusher?.disconnect();
      setWsStatus(WS_STATUS.disconnected);
      links.closeAll();
    };
  }, [sessionCode, sessionSecret, senderId, links, pacer]);

  useEffect(() => () => links.closeAll(), [links]);

  return {
    wsStatus,
    cameras,
    videoRefs,
    peerConnectionsRef,
    connectionTimingsRef,
    disconnectReasonsRef,
    hasRemotePeer,
    sessionStarted,
    networkMismatch,
  };
}
