// The signaling service's addresses and key, derived once from the build settings. Everything
// lives on the service's one origin; only the phones' page may sit on an origin of its own.
import { buildSettings } from "./buildSettings";

export interface SignalingConfig {
  /** Base of the session API. */
  apiUrl: string;
  /** Base of the phones' camera page; the pairing URL is this, "/" and the session code. */
  connectUrl: string;
  supportUrl: string;
  reverbKey: string;
  reverbHost: string;
  reverbPort: number;
  reverbScheme: "https" | "http";
  authEndpoint: string;
  /** "stun:" addresses; no TURN server is used. */
  stunServers: readonly string[];
}

export function deriveSignalingConfig(settings: {
  signalingOrigin: string;
  signalingKey: string;
  connectPageOrigin: string;
  stunServers: readonly string[];
}): SignalingConfig {
  const origin = new URL(settings.signalingOrigin);
  const scheme = origin.protocol === "http:" ? "http" : "https";
  const base = origin.origin;
  const apiUrl = `${base}/api/signaling`;
  const connectBase = settings.connectPageOrigin ? new URL(settings.connectPageOrigin).origin : base;
  return Object.freeze({
    apiUrl,
    connectUrl: `${connectBase}/connect`,
    supportUrl: `${base}/support`,
    reverbKey: settings.signalingKey,
    reverbHost: origin.hostname,
    reverbPort: origin.port ? Number(origin.port) : scheme === "https" ? 443 : 80,
    reverbScheme: scheme,
    authEndpoint: `${apiUrl}/broadcasting/auth`,
    stunServers: Object.freeze([...settings.stunServers]),
  });
}

export const SIGNALING_CONFIG: SignalingConfig = deriveSignalingConfig(buildSettings);
