// Pairing sessions: a code that names the channel and goes into the phone's address, and a
// secret that only the desktop holds. A session lives until it has gone `ttlMs` without a
// keep-alive, or until a test expires it; a lapsed session is forgotten, so the store holds at
// most MAX_SESSIONS however many are asked for.
import { randomBytes, randomInt } from "node:crypto";
import { sameText } from "./signatures.mjs";

// No 0/O or 1/I: a code may be read off a screen and typed.
const CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const CODE_LENGTH = 8;
export const CHANNEL_PREFIX = "presence-session.";
// A desktop holds one session per run and a test file a few dozen, so a thousand is never
// reached by honest use; a full store takes well under a megabyte.
export const MAX_SESSIONS = 1000;

function newCode() {
  let code = "";
  for (let i = 0; i < CODE_LENGTH; i += 1) code += CODE_ALPHABET[randomInt(CODE_ALPHABET.length)];
  return code;
}

export function createSessionStore({ ttlMs, now = () => Date.now() }) {
  // Kept in the order of their last keep-alive, so the lapsed ones are always at the front.
  const sessions = new Map();

  const lapsed = (session) => now() - session.lastSeen >= ttlMs;

  function sweep() {
    for (const [code, session] of sessions) {
      if (!lapsed(session)) break;
      sessions.delete(code);
    }
  }

  function live(code) {
    const session = sessions.get(code);
    if (!session || session.expired) return undefined;
    if (lapsed(session)) {
      sessions.delete(code);
      return undefined;
    }
    return session;
  }

  return {
    /** A new session, or undefined while the store is full. */
    create() {
      sweep();
      if (sessions.size >= MAX_SESSIONS) return undefined;
      let code = newCode();
      while (sessions.has(code)) code = newCode();
      const session = {
        code,
        secret: randomBytes(32).toString("hex"),
        createdAt: now(),
        lastSeen: now(),
        keepalives: 0,
        expired: false,
        // What the service reports about a phone's network; a test turns it off.
        sameNetwork: true,
      };
      sessions.set(code, session);
      return session;
    },
    /** How long until the oldest session lapses and makes room (0 when there is room). */
    msUntilRoom() {
      sweep();
      if (sessions.size < MAX_SESSIONS) return 0;
      const [oldest] = sessions.values();
      return oldest.lastSeen + ttlMs - now();
    },
    /** The live session with this code, or undefined once it has expired or never existed. */
    live,
    /** Whether `secret` is the secret of the live session `code`. */
    owns(code, secret) {
      const session = live(code);
      if (session === undefined || typeof secret !== "string") return false;
      return sameText(secret, session.secret);
    },
    /** "ok", "missing" (unknown or expired) or "forbidden" (wrong secret). */
    keepAlive(code, secret) {
      const session = live(code);
      if (!session) return "missing";
      if (typeof secret !== "string" || !sameText(secret, session.secret)) return "forbidden";
      session.lastSeen = now();
      session.keepalives += 1;
      sessions.delete(code);
      sessions.set(code, session);
      return "ok";
    },
    expire(code) {
      const session = sessions.get(code);
      if (!session) return false;
      session.expired = true;
      return true;
    },
    setSameNetwork(code, value) {
      const session = sessions.get(code);
      if (!session) return false;
      session.sameNetwork = value;
      return true;
    },
    list() {
      sweep();
      return [...sessions.values()].map(({ secret: _secret, ...rest }) => rest);
    },
  };
}

/** The session code a channel belongs to, or undefined for any other channel. */
export function sessionCodeOf(channelName) {
  return typeof channelName === "string" && channelName.startsWith(CHANNEL_PREFIX)
    ? channelName.slice(CHANNEL_PREFIX.length)
    : undefined;
}
