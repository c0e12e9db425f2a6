// Channel authorisation as the channel protocol defines it: the application key, a colon, and the
// hex HMAC-SHA256 (keyed by the application secret) of "socket_id:channel_name", with
// ":channel_data" appended for presence channels.
import { createHmac, timingSafeEqual } from "node:crypto";

export function channelSignature(appSecret, socketId, channelName, channelData) {
  const subject =
    channelData === undefined
      ? `${socketId}:${channelName}`
      : `${socketId}:${channelName}:${channelData}`;
  return createHmac("sha256", appSecret).update(subject).digest("hex");
}

export function channelAuth(appKey, appSecret, socketId, channelName, channelData) {
  return `${appKey}:${channelSignature(appSecret, socketId, channelName, channelData)}`;
}

export function sameText(a, b) {
  const left = Buffer.from(String(a));
  const right = Buffer.from(String(b));
  return left.length === right.length && timingSafeEqual(left, right);
}
