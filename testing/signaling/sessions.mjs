// Pairing sessions: a code that names the channel and goes into the phone's address, and a
// secret that only the desktop holds. A session lives until it has gone `ttlMs` without a
// keep-alive, or until a test expires it.
import { randomBytes, randomInt } from "node:crypto";
import { sameText } from "./signatures.mjs";

// No 0/O or 1/I: a code may be read off a screen and typed.
const CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const CODE_LENGTH = 8;
export const CHANNEL_PREFIX = "presence-session.";

function newCode() {
  let code = "";
  for (let i = 0; i < CODE_LENGTH; i += 1) code += CODE_ALPHABET[randomInt(CODE_ALPHABET.length)];
  return code;
}

export function createSessionStore({ ttlMs, now = () => Date.now() }) {
  const sessions = new Map();

  function live(code) {
    const session = sessions.get(code);
    if (!session || session.expired) return undefined;
    if (now() - session.lastSeen > ttlMs) session.expired = true;
    return session.expired ? undefined : session;
  }

  return {
    create() {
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
      return [...sessions.keys()].map((code) => {
        const alive = live(code) !== undefined;
        const { secret: _secret, ...rest } = sessions.get(code);
        return { ...rest, expired: !alive };
      });
    },
  };
}

/** The session code a channel belongs to, or undefined for any other channel. */
export function sessionCodeOf(channelName) {
  return typeof channelName === "string" && channelName.startsWith(CHANNEL_PREFIX)
    ? channelName.slice(CHANNEL_PREFIX.length)
    : undefined;
}
