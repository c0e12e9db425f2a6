// A member of a session's channel driven from Node, for tests and benchmarks that play a phone
// which sends what it likes. The channel lets each connection send ten client events a second, so
// a member that must send faster holds several connections, all joined under the one member id
// that its client id gives it; its events are spread over them, none past its allowance.
//
//   const member = await joinChannel({ origin, key, code, certificate, clientId: "x", connections: 20 });
//   await member.send([{ type: "camera-ready", senderId: "phone-x", cameraId: "cam-x" }]);
//   const flood = member.flood({ perSecond: 150, message: (i) => ({ type: "junk", n: i }) });
//   await flood.stop();
//   await member.close();
import { request } from "node:https";
import WebSocket from "ws";
import { CLIENT_EVENTS_PER_SECOND } from "./channels.mjs";

const CLIENT_EVENT = "client-signaling";
// The channel counts a connection's events over the last second as it receives them; a window a
// little longer than that on this side keeps timer jitter and the network from pushing an event
// past the allowance.
const ALLOWANCE_WINDOW_MS = 1_100;
const FLOOD_TICK_MS = 50;
// Only ends a join the channel never answers: many connections joining at once on a loaded
// machine each wait for a TLS handshake and an authorisation.
const JOIN_TIMEOUT_MS = 120_000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function post(url, form, certificate) {
  return new Promise((resolve, reject) => {
    const body = new URLSearchParams(form).toString();
    const req = request(
      url,
      {
        method: "POST",
        ca: certificate ?? undefined,
        headers: {
          "Content-Type": "application/x-www-form-urlencoded",
          "Content-Length": Buffer.byteLength(body),
        },
      },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          if (response.statusCode !== 200) reject(new Error(`auth answered ${response.statusCode}: ${text}`));
          else resolve(JSON.parse(text));
        });
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

// One connection joined to the channel; resolves once the subscription has succeeded.
function connect({ origin, key, channel, clientId, certificate, onRefused }) {
  const url = new URL(`/app/${key}?protocol=7`, origin);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  const ws = new WebSocket(url, { ca: certificate ?? undefined });
  const conn = { ws, sentAt: [], userId: undefined };
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error("the channel did not let the member in")), JOIN_TIMEOUT_MS);
    function fail(error) {
      clearTimeout(timer);
      ws.terminate();
      reject(error);
    }
    ws.on("error", fail);
    ws.on("message", async (raw) => {
      const text = raw.toString();
      // The member hears every client event of the channel, its own other connections' among
      // them; only the channel's own events concern it.
      if (!text.startsWith('{"event":"pusher')) return;
      const message = JSON.parse(text);
      const data = typeof message.data === "string" ? JSON.parse(message.data || "{}") : message.data;
      if (message.event === "pusher:connection_established") {
        try {
          const form = {
            socket_id: data.socket_id,
            channel_name: channel,
            role: "phone",
            client_id: clientId,
          };
          const auth = await post(new URL("/api/signaling/broadcasting/auth", origin), form, certificate);
          conn.userId = JSON.parse(auth.channel_data).user_id;
          ws.send(JSON.stringify({ event: "pusher:subscribe", data: { channel, ...auth } }));
        } catch (error) {
          fail(error);
        }
      } else if (message.event === "pusher_internal:subscription_succeeded") {
        clearTimeout(timer);
        ws.off("error", fail);
        ws.on("error", () => {});
        resolve(conn);
      } else if (message.event === "pusher:ping") {
        ws.send(JSON.stringify({ event: "pusher:pong", data: {} }));
      } else if (message.event === "pusher:error" && data?.code === 4301) {
        onRefused();
      }
    });
  });
}

// Calls `sendOne(i)` `perSecond` times a second until stopped; a call that returns false could not
// send, and counts as short.
function pace(perSecond, sendOne) {
  const started = Date.now();
  let handled = 0;
  let sent = 0;
  let short = 0;
  const timer = setInterval(() => {
    const due = Math.floor(((Date.now() - started) * perSecond) / 1000);
    for (; handled < due; handled += 1) {
      if (sendOne(sent)) sent += 1;
      else short += 1;
    }
  }, FLOOD_TICK_MS);
  return {
    async stop() {
      clearInterval(timer);
      return { sent, short };
    },
  };
}

/**
 * Events that reach the channel through the stand-in's control, past any client's allowance: as
 * "client-signaling" they arrive like a client's, but naming no member.
 */
export function floodThroughControl({ control, channel, perSecond, message }) {
  return pace(perSecond, (index) => {
    control.trigger(channel, CLIENT_EVENT, message(index));
    return true;
  });
}

/**
 * Joins the session's presence channel as one phone member (`clientId` names it) on `connections`
 * connections. `certificate` is the stand-in's PEM certificate (null without TLS).
 */
export async function joinChannel({ origin, key, code, clientId, connections = 1, certificate = null }) {
  const channel = `presence-session.${code}`;
  let refused = 0;
  const onRefused = () => (refused += 1);
  const join = () => connect({ origin, key, channel, clientId, certificate, onRefused });
  const conns = await Promise.all(Array.from({ length: connections }, join));

  // A connection that may send now, or undefined when every one has used its allowance.
  const ready = () => {
    const now = Date.now();
    for (const conn of conns) {
      while (conn.sentAt.length > 0 && conn.sentAt[0] <= now - ALLOWANCE_WINDOW_MS) conn.sentAt.shift();
      if (conn.sentAt.length < CLIENT_EVENTS_PER_SECOND && conn.ws.readyState === WebSocket.OPEN) return conn;
    }
    return undefined;
  };
  const sendOn = (conn, data) => {
    conn.sentAt.push(Date.now());
    conn.ws.send(JSON.stringify({ event: CLIENT_EVENT, channel, data }));
  };

  return {
    userId: conns[0].userId,
    connections,
    /** Events the channel refused for their rate: none when the allowance held. */
    refused: () => refused,
    /** Sends each message as one event, at once as far as the allowances go, else as they free. */
    async send(messages) {
      for (const data of messages) {
        let conn = ready();
        while (!conn) {
          await sleep(FLOOD_TICK_MS);
          conn = ready();
        }
        sendOn(conn, data);
      }
    },
    /**
     * Sends `message(i)` at `perSecond` until stopped; `stop()` resolves with the number sent and
     * the number the connections had no allowance for (too few connections for the rate).
     */
    flood({ perSecond, message }) {
      return pace(perSecond, (index) => {
        const conn = ready();
        if (!conn) return false;
        sendOn(conn, message(index));
        return true;
      });
    },
    /** Leaves: every connection closes, and the channel sees the member go. */
    async close() {
      await Promise.all(
        conns.map(
          (conn) =>
            new Promise((resolve) => {
              if (conn.ws.readyState === WebSocket.CLOSED) return resolve();
              conn.ws.once("close", resolve);
              conn.ws.close();
            }),
        ),
      );
    },
  };
}
