// A channel server speaking the Pusher Channels protocol, version 7, over `ws`: the handshake,
// public, private and presence channels with signed subscriptions, presence members, client
// events relayed to the other subscribers, server events, and the activity check.
import { randomInt } from "node:crypto";
import { WebSocketServer } from "ws";
import { channelAuth, sameText } from "./signatures.mjs";

const MIN_PROTOCOL = 5;
const MAX_PROTOCOL = 7;
const CHANNEL_NAME = /^[A-Za-z0-9_\-=@,.;]{1,200}$/;
// The protocol's close codes: 4000-4099 tell the client not to come back, 4200-4299 to come back
// at once.
const CLOSE_APP_UNKNOWN = 4001;
const CLOSE_PROTOCOL = 4007;
const CLOSE_UNAUTHORIZED = 4009;
const CLOSE_NO_PONG = 4201;
const RATE_LIMITED = 4301;
// The protocol lets an event carry 10 KB of data. A frame adds the event's and the channel's
// names (at most 200 characters each) and the JSON around them, so a frame larger than this
// cannot be an event the protocol allows, and the socket refuses it before it is buffered.
export const MAX_EVENT_DATA_BYTES = 10 * 1024;
export const MAX_MESSAGE_BYTES = MAX_EVENT_DATA_BYTES + 512;
// The protocol's limit on client events: ten a second from each connection; the rest are
// refused and not delivered.
export const CLIENT_EVENTS_PER_SECOND = 10;

const isPresence = (name) => name.startsWith("presence-");
const needsAuth = (name) => name.startsWith("private-") || isPresence(name);

function newSocketId() {
  return `${randomInt(1, 2 ** 31)}.${randomInt(1, 2 ** 31)}`;
}

function parse(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

// Clients send `data` as an object or as JSON text; both mean the same.
function payload(data) {
  if (typeof data === "string") return parse(data) ?? {};
  return data !== null && typeof data === "object" ? data : {};
}

/**
 * options: appKey, appSecret, activityTimeout (seconds), pongTimeoutMs, maxMessageBytes (larger
 * frames close the socket with 1009), now (the clock of the client events' rate),
 * onFrame({ direction, socketId, text, event?, channel?, refused? }); `refused` is the reason a
 * frame from the client was not acted on.
 */
export function createChannelServer(options) {
  const { appKey, appSecret, activityTimeout, pongTimeoutMs, onFrame } = options;
  const maxMessageBytes = options.maxMessageBytes ?? MAX_MESSAGE_BYTES;
  const now = options.now ?? (() => Date.now());
  const wss = new WebSocketServer({ noServer: true, maxPayload: maxMessageBytes });
  const connections = new Set();
  // name -> { sockets: Set<connection>, members: Map<userId, { info, sockets: Set<connection> }> }
  const channels = new Map();

  function send(conn, message) {
    const text = JSON.stringify(message);
    const { event, channel } = message;
    onFrame({ direction: "out", socketId: conn.id, text, event, channel });
    if (conn.ws.readyState === conn.ws.OPEN) conn.ws.send(text);
  }

  function sendError(conn, code, message) {
    send(conn, { event: "pusher:error", data: { code, message } });
  }

  function channelOf(name) {
    let channel = channels.get(name);
    if (!channel) {
      channel = { sockets: new Set(), members: new Map() };
      channels.set(name, channel);
    }
    return channel;
  }

  function broadcast(name, message, except) {
    const channel = channels.get(name);
    if (!channel) return 0;
    let count = 0;
    for (const conn of channel.sockets) {
      if (conn === except) continue;
      send(conn, message);
      count += 1;
    }
    return count;
  }

  function presenceData(channel) {
    const hash = {};
    for (const [id, member] of channel.members) hash[id] = member.info;
    const ids = Object.keys(hash);
    return JSON.stringify({ presence: { ids, hash, count: ids.length } });
  }

  function forgetIfEmpty(name) {
    const channel = channels.get(name);
    if (channel && channel.sockets.size === 0 && channel.members.size === 0) channels.delete(name);
  }

  function removeMemberSocket(name, channel, userId, conn) {
    const member = channel.members.get(userId);
    if (!member) return;
    member.sockets.delete(conn);
    if (member.sockets.size > 0) return;
    channel.members.delete(userId);
    broadcast(name, {
      event: "pusher_internal:member_removed",
      channel: name,
      data: JSON.stringify({ user_id: userId }),
    });
  }

  function leave(conn, name) {
    const userId = conn.channels.get(name);
    if (userId === undefined) return;
    conn.channels.delete(name);
    const channel = channels.get(name);
    if (!channel) return;
    channel.sockets.delete(conn);
    if (userId !== null) removeMemberSocket(name, channel, userId, conn);
    forgetIfEmpty(name);
  }

  function subscribe(conn, data) {
    const name = data.channel;
    const refuse = (error, status) =>
      send(conn, {
        event: "pusher:subscription_error",
        channel: name,
        data: { type: "AuthError", error, status },
      });
    if (typeof name !== "string" || !CHANNEL_NAME.test(name)) {
      sendError(conn, null, "Invalid channel name");
      return;
    }
    let userId = null;
    let info;
    if (needsAuth(name)) {
      const channelData = isPresence(name) ? data.channel_data : undefined;
      if (isPresence(name) && typeof channelData !== "string") {
        refuse("Presence channels need channel_data", 401);
        return;
      }
      const expected = channelAuth(appKey, appSecret, conn.id, name, channelData);
      if (typeof data.auth !== "string" || !sameText(data.auth, expected)) {
        refuse("Invalid signature", 401);
        return;
      }
      if (isPresence(name)) {
        const member = parse(channelData);
        const id = member?.user_id;
        if (typeof id !== "string" && typeof id !== "number") {
          refuse("channel_data must carry a user_id", 401);
          return;
        }
        userId = String(id);
        info = member.user_info ?? {};
      }
    }
    const channel = channelOf(name);
    if (!conn.channels.has(name)) {
      conn.channels.set(name, userId);
      channel.sockets.add(conn);
      if (userId !== null) {
        const existing = channel.members.get(userId);
        if (existing) {
          existing.sockets.add(conn);
        } else {
          channel.members.set(userId, { info, sockets: new Set([conn]) });
          broadcast(
            name,
            {
              event: "pusher_internal:member_added",
              channel: name,
              data: JSON.stringify({ user_id: userId, user_info: info }),
            },
            conn,
          );
        }
      }
    }
    send(conn, {
      event: "pusher_internal:subscription_succeeded",
      channel: name,
      data: isPresence(name) ? presenceData(channel) : "{}",
    });
  }

  // Why a client event is not relayed, as the error sent back, or undefined when it may go.
  function clientEventRefusal(conn, message) {
    const name = message.channel;
    if (typeof name !== "string" || !needsAuth(name) || !conn.channels.has(name)) {
      return { code: null, message: "Client events need a subscribed private or presence channel" };
    }
    // The times of the connection's last accepted events, at most one second's allowance.
    const times = conn.clientEventTimes;
    const at = now();
    while (times.length > 0 && times[0] <= at - 1000) times.shift();
    if (times.length >= CLIENT_EVENTS_PER_SECOND) {
      return { code: RATE_LIMITED, message: "Client event rejected due to rate limit" };
    }
    times.push(at);
    return undefined;
  }

  function clientEvent(conn, message) {
    const name = message.channel;
    const userId = conn.channels.get(name);
    const relayed = { event: message.event, channel: name, data: message.data };
    if (userId !== null) relayed.user_id = userId;
    broadcast(name, relayed, conn);
  }

  function touch(conn) {
    clearTimeout(conn.idleTimer);
    clearTimeout(conn.pongTimer);
    conn.idleTimer = setTimeout(() => {
      send(conn, { event: "pusher:ping", data: {} });
      conn.pongTimer = setTimeout(
        () => conn.ws.close(CLOSE_NO_PONG, "Pong reply not received"),
        pongTimeoutMs,
      );
    }, activityTimeout * 1000);
  }

  function receive(conn, raw) {
    const text = raw.toString();
    touch(conn);
    const message = parse(text);
    const event = message?.event;
    const channel = typeof message?.channel === "string" ? message.channel : undefined;
    const refusal =
      typeof event !== "string"
        ? { code: null, message: "Invalid message" }
        : event.startsWith("client-")
          ? clientEventRefusal(conn, message)
          : undefined;
    onFrame({
      direction: "in",
      socketId: conn.id,
      text,
      event: typeof event === "string" ? event : undefined,
      channel,
      refused: refusal?.message,
    });
    if (refusal) {
      sendError(conn, refusal.code, refusal.message);
      return;
    }
    if (event === "pusher:ping") send(conn, { event: "pusher:pong", data: {} });
    else if (event === "pusher:pong") return;
    else if (event === "pusher:subscribe") subscribe(conn, payload(message.data));
    else if (event === "pusher:unsubscribe") leave(conn, payload(message.data).channel);
    else if (event.startsWith("client-")) clientEvent(conn, message);
    // Anything else is not ours to answer; the protocol lets the server ignore it.
  }

  function accept(ws, url) {
    const conn = {
      id: newSocketId(),
      ws,
      channels: new Map(),
      clientEventTimes: [],
      idleTimer: null,
      pongTimer: null,
    };
    connections.add(conn);
    ws.on("message", (raw) => receive(conn, raw));
    ws.on("error", () => {});
    ws.on("close", () => {
      clearTimeout(conn.idleTimer);
      clearTimeout(conn.pongTimer);
      connections.delete(conn);
      for (const name of [...conn.channels.keys()]) leave(conn, name);
    });

    const key = /^\/app\/([^/]+)$/.exec(url.pathname)?.[1];
    const protocol = Number(url.searchParams.get("protocol"));
    if (key !== appKey) {
      sendError(conn, CLOSE_APP_UNKNOWN, `Application key ${key ?? ""} does not exist`);
      ws.close(CLOSE_APP_UNKNOWN, "Application does not exist");
      return;
    }
    if (!Number.isInteger(protocol) || protocol < MIN_PROTOCOL || protocol > MAX_PROTOCOL) {
      sendError(conn, CLOSE_PROTOCOL, "Unsupported protocol version");
      ws.close(CLOSE_PROTOCOL, "Unsupported protocol version");
      return;
    }
    send(conn, {
      event: "pusher:connection_established",
      data: JSON.stringify({ socket_id: conn.id, activity_timeout: activityTimeout }),
    });
    touch(conn);
  }

  function connectionsOf(filter = {}) {
    return [...connections].filter((conn) => {
      if (filter.socketId !== undefined && conn.id !== filter.socketId) return false;
      if (filter.channel !== undefined && !conn.channels.has(filter.channel)) return false;
      if (filter.userId !== undefined && ![...conn.channels.values()].includes(filter.userId)) {
        return false;
      }
      return true;
    });
  }

  return {
    handleUpgrade(request, socket, head, url) {
      wss.handleUpgrade(request, socket, head, (ws) => accept(ws, url));
    },
    /** Sends a server event to every subscriber of the channel; returns how many got it. */
    trigger(name, event, data) {
      const text = typeof data === "string" ? data : JSON.stringify(data ?? {});
      return broadcast(name, { event, channel: name, data: text });
    },
    /** A presence member without a connection of its own, as if a client had joined. */
    addMember(name, userId, info = {}) {
      const channel = channelOf(name);
      if (channel.members.has(userId)) return false;
      channel.members.set(userId, { info, sockets: new Set() });
      broadcast(name, {
        event: "pusher_internal:member_added",
        channel: name,
        data: JSON.stringify({ user_id: userId, user_info: info }),
      });
      return true;
    },
    /** Removes a member: a connected one is disconnected and told not to come back. */
    kick(name, userId) {
      const channel = channels.get(name);
      const member = channel?.members.get(userId);
      if (!member) return false;
      if (member.sockets.size === 0) {
        channel.members.delete(userId);
        broadcast(name, {
          event: "pusher_internal:member_removed",
          channel: name,
          data: JSON.stringify({ user_id: userId }),
        });
        forgetIfEmpty(name);
      }
      for (const conn of [...member.sockets]) {
        // The close handler runs later; leave now so the removal is seen before this returns.
        for (const joined of [...conn.channels.keys()]) leave(conn, joined);
        conn.ws.close(CLOSE_UNAUTHORIZED, "Removed from the channel");
      }
      return true;
    },
    /** Cuts connections without a closing handshake, as a lost network would. */
    drop(filter) {
      const dropped = connectionsOf(filter);
      for (const conn of dropped) conn.ws.terminate();
      return dropped.length;
    },
    channels() {
      return [...channels].map(([name, channel]) => ({
        name,
        subscribers: channel.sockets.size,
        members: [...channel.members].map(([id, member]) => ({
          id,
          info: member.info,
          connections: member.sockets.size,
        })),
      }));
    },
    close() {
      for (const conn of connections) conn.ws.terminate();
      wss.close();
    },
  };
}
