// The messages the desktop and the phones exchange over the session's channel, and the pure
// rules around them: which incoming messages count, the stream profiles, the SDP encoding and
// the bandwidth lines of the answer.
import type { RecordingResolution } from "../appSettings";

/** The desktop's own camera id on every message it sends, and its member id on the channel. */
export const OWNER_ID = "owner";
export const CLIENT_EVENT = "client-signaling";
export const SERVER_EVENT = "signaling.message";

export function channelName(sessionCode: string): string {
  return `presence-session.${sessionCode}`;
}

export interface SignalingMessage {
  type: string;
  data?: unknown;
  senderId: string;
  cameraId: string;
  targetCameraId?: string;
}

export interface RTCOffer {
  type: "offer" | "answer";
  sdp: string;
  _encoded?: boolean;
}

export interface StreamConstraintProfile {
  maxWidth: number;
  maxHeight: number;
  maxBitrateBps: number;
  maxFrameRate: number;
}

export const STREAM_CONSTRAINT_PROFILES: Readonly<
  Record<RecordingResolution, Readonly<StreamConstraintProfile>>
> = Object.freeze({
  "1080p": { maxWidth: 1920, maxHeight: 1080, maxBitrateBps: 5_000_000, maxFrameRate: 30 },
  "720p": { maxWidth: 1280, maxHeight: 720, maxBitrateBps: 3_000_000, maxFrameRate: 30 },
  auto: { maxWidth: 1280, maxHeight: 720, maxBitrateBps: 3_000_000, maxFrameRate: 30 },
  "540p": { maxWidth: 960, maxHeight: 540, maxBitrateBps: 2_000_000, maxFrameRate: 30 },
  "360p": { maxWidth: 640, maxHeight: 360, maxBitrateBps: 1_200_000, maxFrameRate: 30 },
  "240p": { maxWidth: 426, maxHeight: 240, maxBitrateBps: 700_000, maxFrameRate: 30 },
});

export function streamConstraintProfile(resolution: RecordingResolution): StreamConstraintProfile {
  return { ...(STREAM_CONSTRAINT_PROFILES[resolution] ?? STREAM_CONSTRAINT_PROFILES.auto) };
}

/** "viewer-" and nine base-36 characters, made once per run. */
export function makeSenderId(random: () => number = Math.random): string {
  let suffix = "";
  for (let i = 0; i < 9; i++) suffix += Math.floor(random() * 36).toString(36);
  return `viewer-${suffix}`;
}

// The service's codes reach URLs, a channel name and the QR code; anything beyond this plain
// alphabet could change what those mean, so such a code is treated as a failed session.
const SESSION_CODE = /^[A-Za-z0-9_-]{1,64}$/;

export function isValidSessionCode(code: unknown): code is string {
  return typeof code === "string" && SESSION_CODE.test(code);
}

export function encodeSdp(sdp: string): string {
  const bytes = new TextEncoder().encode(sdp);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** Throws on text that is not base64 or not UTF-8. */
export function decodeBase64Sdp(encoded: string): string {
  const binary = atob(encoded);
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

/** The SDP of a received description: base64 when flagged and not empty, else as given. */
export function offerSdp(offer: { sdp?: unknown; _encoded?: unknown }): string {
  const sdp = typeof offer.sdp === "string" ? offer.sdp : "";
  return offer._encoded === true && sdp !== "" ? decodeBase64Sdp(sdp) : sdp;
}

/**
 * Inserts "b=AS:" (kilobits, at least 200) and "b=TIAS:" (bits) right after the first video
 * m-line. An SDP without a CRLF-terminated video m-line comes back unchanged.
 */
export function insertBandwidthLines(sdp: string, maxBitrateBps: number): string {
  if (!(maxBitrateBps > 0)) return sdp;
  const start = sdp.startsWith("m=video ") ? 0 : sdp.indexOf("\r\nm=video ");
  if (start < 0) return sdp;
  const lineStart = start === 0 ? 0 : start + 2;
  const lineEnd = sdp.indexOf("\r\n", lineStart);
  if (lineEnd < 0) return sdp;
  const kbps = Math.max(200, Math.round(maxBitrateBps / 1000));
  const insertAt = lineEnd + 2;
  return (
    sdp.slice(0, insertAt) +
    `b=AS:${kbps}\r\n` +
    `b=TIAS:${maxBitrateBps}\r\n` +
    sdp.slice(insertAt)
  );
}

/** An incoming message the desktop acts on, already checked for the fields it needs. */
export type IncomingSignal =
  | { type: "button-tapped" | "network-mismatch" | "network-resolved" }
  | { type: "camera-ready"; cameraId: string }
  | { type: "offer"; cameraId: string; offer: { sdp?: unknown; _encoded?: unknown } }
  | { type: "ice-candidate"; cameraId: string; candidate: RTCIceCandidateInit };

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Applies the filters every incoming message passes: the desktop's own messages echoed back,
 * anything sent as the owner, anything addressed to another camera, unknown types and messages
 * lacking the payload their type needs all give null.
 */
export function parseSignal(raw: unknown, ownSenderId: string): IncomingSignal | null {
  if (!isRecord(raw) || typeof raw.type !== "string") return null;
  if (raw.senderId === ownSenderId || raw.cameraId === OWNER_ID) return null;
  if (raw.targetCameraId !== undefined && raw.targetCameraId !== null) {
    if (raw.targetCameraId !== OWNER_ID) return null;
  }
  const cameraId = typeof raw.cameraId === "string" && raw.cameraId !== "" ? raw.cameraId : null;
  const data = isRecord(raw.data) ? raw.data : null;
  switch (raw.type) {
    case "button-tapped":
    case "network-mismatch":
    case "network-resolved":
      return { type: raw.type };
    case "camera-ready":
      return cameraId ? { type: "camera-ready", cameraId } : null;
    case "offer":
      return cameraId && data && isRecord(data.offer)
        ? { type: "offer", cameraId, offer: data.offer }
        : null;
    case "ice-candidate":
      return cameraId && data && isRecord(data.candidate)
        ? { type: "ice-candidate", cameraId, candidate: data.candidate as RTCIceCandidateInit }
        : null;
    default:
      return null;
  }
}
