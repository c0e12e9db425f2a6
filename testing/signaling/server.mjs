#!/usr/bin/env node
// A stand-in for the signaling service: the session API, channel authorisation, the phones'
// camera page and the support page over HTTPS, and the channel server on the same origin. A
// second, plain-HTTP server on loopback (the control API) lets tests script answers, expire
// sessions, inject events and read every frame; the application's build never names it.
//
//   node server.mjs [--host ADDRESS]... [--port N] [--cert-dir DIR] [--settings FILE]
//                   [--control-port N]
//
// or, in process: const { origin, control, close } = await start({ port: 0 });
import { EventEmitter } from "node:events";
import { readFileSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { createHmac, randomBytes } from "node:crypto";
import { ensureCertificate } from "./certificate.mjs";
import { createChannelServer, MAX_MESSAGE_BYTES } from "./channels.mjs";
import { CHANNEL_PREFIX, createSessionStore, sessionCodeOf } from "./sessions.mjs";
import { channelAuth } from "./signatures.mjs";

export { CLIENT_EVENTS_PER_SECOND, MAX_EVENT_DATA_BYTES, MAX_MESSAGE_BYTES } from "./channels.mjs";
export { MAX_SESSIONS } from "./sessions.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const REPO_ROOT = join(HERE, "..", "..");
const DEFAULT_SETTINGS = join(REPO_ROOT, "native", "manifest", "build_settings.json");
const PUSHER_WEB = join(HERE, "..", "node_modules", "pusher-js", "dist", "web", "pusher.min.js");

export const API_PATH = "/api/signaling";
export const CONNECT_PATH = "/connect";
export const SUPPORT_PATH = "/support";
const SESSION_CODE = /^[A-Za-z0-9_-]{1,64}$/;
// The largest body the API is sent is the channel authorisation form, some 200 bytes; five times
// that leaves room for any honest client, and keeps small the parsed body a logged request holds
// (an object of many short keys takes tens of times its text).
export const MAX_API_BODY_BYTES = 1024;
// The control API is on loopback only and carries whole scripted answers and server events.
const MAX_CONTROL_BODY_BYTES = 64 * 1024;
// Each log keeps its newest entries: a pairing takes a few dozen frames and requests, so a
// thousand covers minutes of a test's traffic. An entry is bounded too (a frame by
// MAX_LOGGED_FRAME_CHARS, a request by Node's 16 KiB of headers and MAX_API_BODY_BYTES), so a
// full log holds at most some tens of megabytes whatever a client sends.
export const MAX_REQUEST_LOG = 1000;
export const MAX_FRAME_LOG = 1000;
// Any frame a client may send by default is logged whole; only the stand-in's own can be longer
// (a presence list, a scripted server event).
const MAX_LOGGED_FRAME_CHARS = 2 * MAX_MESSAGE_BYTES;
// A refused frame is logged only as far as tells what it was.
const REFUSED_EXCERPT_CHARS = 200;
const SCRIPTED_ROUTES = new Set(["create", "keepalive", "auth"]);

const PHONE_FILES = {
  "/phone/phone.mjs": ["phone/phone.mjs", "text/javascript; charset=utf-8"],
  "/phone/timecode.mjs": ["phone/timecode.mjs", "text/javascript; charset=utf-8"],
  "/phone/phone.css": ["phone/phone.css", "text/css; charset=utf-8"],
};

function settingsFile() {
  return process.env.QUORBIS_BUILD_SETTINGS_FILE || DEFAULT_SETTINGS;
}

function readSettings(file = settingsFile()) {
  return JSON.parse(readFileSync(file, "utf8"));
}

function escapeHtml(text) {
  return String(text).replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c],
  );
}

// The application only ever runs on loopback, on whatever port its core took.
function loopbackOrigin(origin) {
  return /^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(origin);
}

// The body as text, or null once it passes `limit` bytes. The rest of a body that is too large
// is still read and thrown away, so the answer reaches a client that is still sending instead of
// a reset connection, and the connection can carry its next request; Node's request timeout ends
// a body that never ends.
function readBody(request, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      if (size > limit) return;
      size += chunk.length;
      if (size > limit) {
        chunks.length = 0;
        resolve(null);
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

// The fields of a form or of a JSON object; undefined for anything else.
function parseBody(text, contentType) {
  if ((contentType ?? "").includes("application/x-www-form-urlencoded")) {
    return Object.fromEntries(new URLSearchParams(text));
  }
  if (text.trim() === "") return {};
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

function createRing(capacity) {
  let entries = [];
  let next = 0;
  return {
    push(entry) {
      if (entries.length < capacity) entries.push(entry);
      else entries[next] = entry;
      next = (next + 1) % capacity;
    },
    /** Oldest first. */
    list: () => [...entries.slice(next), ...entries.slice(0, next)],
    clear() {
      entries = [];
      next = 0;
    },
  };
}

function loggedFrame({ text, refused, ...frame }) {
  const limit = refused === undefined ? MAX_LOGGED_FRAME_CHARS : REFUSED_EXCERPT_CHARS;
  const entry = { ...frame, text: text.length > limit ? text.slice(0, limit) : text };
  if (text.length > limit) entry.truncated = true;
  if (refused !== undefined) entry.refused = refused;
  return entry;
}

function decodeSegment(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return "";
  }
}

function sendJson(response, status, body, headers = {}) {
  response.writeHead(status, { "Content-Type": "application/json", ...headers });
  response.end(JSON.stringify(body));
}

function sendPage(response, status, html, wsOrigin) {
  response.writeHead(status, {
    "Content-Type": "text/html; charset=utf-8",
    "Cache-Control": "no-store",
    "Content-Security-Policy":
      `default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; ` +
      `media-src 'self' blob:; connect-src 'self' ${wsOrigin}; frame-ancestors 'none'`,
    "X-Content-Type-Options": "nosniff",
  });
  response.end(html);
}

/**
 * Starts the stand-in. options (all optional):
 *   hosts        addresses to listen on (default ["127.0.0.1"]); the first one names `origin`
 *   port         port on every host (default 0: a free one)
 *   tls          HTTPS and WSS (default true); false serves plain HTTP and WS
 *   certDir      where the certificate is kept (default: a temporary folder removed on close)
 *   key          the channel application key (default: the build settings' signalingKey)
 *   appSecret    the channel application secret (default: random)
 *   controlPort  port of the control API on 127.0.0.1 (default 0: a free one; null: none)
 *   allowedOrigins  origins allowed to call the API from a page (default: any loopback origin)
 *   sessionTtlMs    a session lapses this long after its last keep-alive (default 30 minutes)
 *   activityTimeout seconds of silence before the server pings a client (default 120)
 *   pongTimeoutMs   how long a pinged client has to answer (default 30 s)
 *   maxMessageBytes largest frame a client may send (default: 10 KiB of event data and its
 *                   envelope); a larger one closes the socket with 1009
 *   announceIntervalMs  how often the phone page repeats "camera-ready" while unanswered
 *   now          the clock, in milliseconds, of session lifetimes, the client events' rate and
 *                the logs (default Date.now)
 */
export async function start(options = {}) {
  const hosts = options.hosts?.length ? options.hosts : ["127.0.0.1"];
  const useTls = options.tls !== false;
  const appKey = options.key ?? readSettings().signalingKey;
  const appSecret = options.appSecret ?? randomBytes(20).toString("hex");
  const announceIntervalMs = options.announceIntervalMs ?? 2000;
  const allowed = options.allowedOrigins;
  const now = options.now ?? (() => Date.now());

  const control = new EventEmitter();
  const requestLog = createRing(MAX_REQUEST_LOG);
  const frameLog = createRing(MAX_FRAME_LOG);
  const scripts = new Map();
  let seq = 0;
  const remember = (log, entry, event) => {
    const stamped = { seq: ++seq, at: now(), ...entry };
    log.push(stamped);
    control.emit(event, stamped);
  };

  const sessions = createSessionStore({ ttlMs: options.sessionTtlMs ?? 30 * 60 * 1000, now });
  const channels = createChannelServer({
    appKey,
    appSecret,
    activityTimeout: options.activityTimeout ?? 120,
    pongTimeoutMs: options.pongTimeoutMs ?? 30_000,
    maxMessageBytes: options.maxMessageBytes,
    now,
    onFrame: (frame) => remember(frameLog, loggedFrame(frame), "frame"),
  });

  let certDir = options.certDir;
  let madeCertDir = false;
  let tlsFiles;
  if (useTls) {
    if (!certDir) {
      certDir = await mkdtemp(join(tmpdir(), "quorbis-signaling-"));
      madeCertDir = true;
    }
    tlsFiles = await ensureCertificate(certDir, [...new Set([...hosts, "127.0.0.1", "localhost"])]);
  }

  const scheme = useTls ? "https" : "http";
  const wsScheme = useTls ? "wss" : "ws";
  let port = options.port ?? 0;
  const ownOrigins = new Set();
  const originAllowed = (origin) => {
    if (ownOrigins.has(origin)) return true;
    if (typeof allowed === "function") return allowed(origin);
    if (Array.isArray(allowed)) return allowed.includes(origin);
    return loopbackOrigin(origin);
  };

  function scripted(route) {
    const queue = scripts.get(route);
    return queue?.length ? queue.shift() : undefined;
  }

  // Answers a request the way the test asked for, or returns false to let it through.
  function playScript(route, request, response, log) {
    const step = scripted(route);
    if (!step) return false;
    if (step.drop) {
      log(0);
      request.socket.destroy();
      return true;
    }
    const headers = {};
    if (step.retryAfter !== undefined) headers["Retry-After"] = String(step.retryAfter);
    const status = step.status ?? 500;
    log(status);
    if (typeof step.body === "string") {
      response.writeHead(status, { "Content-Type": "application/json", ...headers });
      response.end(step.body);
    } else {
      sendJson(response, status, step.body ?? { error: `scripted ${status}` }, headers);
    }
    return true;
  }

  function authorise(form, answer) {
    const socketId = form.socket_id;
    const channelName = form.channel_name;
    if (typeof socketId !== "string" || !/^\d+\.\d+$/.test(socketId)) {
      return answer(400, { error: "socket_id is missing or malformed" });
    }
    const code = sessionCodeOf(channelName);
    const session = code === undefined ? undefined : sessions.live(code);
    if (!session) return answer(403, { error: "No such session" });
    let member;
    if (form.role === "owner") {
      if (!sessions.owns(code, form.session_secret)) {
        return answer(403, { error: "Wrong session secret" });
      }
      member = { user_id: "owner", user_info: { role: "owner" } };
    } else {
      // A phone names itself with an id of its own making; the member id is derived from it, so
      // one phone keeps its id across reconnections while another cannot claim it by sight.
      const clientId =
        typeof form.client_id === "string" && form.client_id !== ""
          ? form.client_id
          : randomBytes(8).toString("hex");
      const id = createHmac("sha256", appSecret).update(`phone:${code}:${clientId}`).digest("hex");
      member = {
        user_id: `phone-${id.slice(0, 16)}`,
        user_info: { role: "phone", same_network: session.sameNetwork },
      };
    }
    const channelData = JSON.stringify(member);
    return answer(200, {
      auth: channelAuth(appKey, appSecret, socketId, channelName, channelData),
      channel_data: channelData,
    });
  }

  function phonePage(code, wsOrigin) {
    const template = readFileSync(join(HERE, "phone", "index.html"), "utf8");
    return template
      .replaceAll("{{code}}", escapeHtml(code))
      .replaceAll("{{key}}", escapeHtml(appKey))
      .replaceAll("{{announceMs}}", escapeHtml(announceIntervalMs));
  }

  async function handle(request, response) {
    const url = new URL(request.url ?? "/", "http://stand-in");
    const path = url.pathname;
    const origin = request.headers.origin;
    const host = request.headers.host ?? "";
    const safeHost = /^[A-Za-z0-9.:[\]-]+$/.test(host) ? host : hosts[0];
    const entry = { method: request.method, path, origin: origin ?? null, status: 0, body: null };
    const log = (status) => remember(requestLog, { ...entry, status }, "request");

    if (path.startsWith(`${API_PATH}/`)) {
      if (origin !== undefined && !originAllowed(origin)) {
        log(403);
        sendJson(response, 403, { error: "Origin not allowed" });
        return;
      }
      // Retry-After is not a header a page may read unless the answer says so.
      const cors = origin
        ? {
            "Access-Control-Allow-Origin": origin,
            "Access-Control-Expose-Headers": "Retry-After",
            Vary: "Origin",
          }
        : {};
      if (request.method === "OPTIONS") {
        log(204);
        response.writeHead(204, {
          ...cors,
          "Access-Control-Allow-Methods": "POST, OPTIONS",
          "Access-Control-Allow-Headers": "Content-Type, Accept",
          "Access-Control-Max-Age": "600",
        });
        response.end();
        return;
      }
      if (request.method !== "POST") {
        log(405);
        sendJson(response, 405, { error: "Method not allowed" }, cors);
        return;
      }
      const text = await readBody(request, MAX_API_BODY_BYTES);
      if (text === null) {
        log(413);
        sendJson(response, 413, { error: `Body larger than ${MAX_API_BODY_BYTES} bytes` }, cors);
        return;
      }
      const body = parseBody(text, request.headers["content-type"]);
      entry.body = body ?? text;
      const answer = (status, json, headers = {}) => {
        log(status);
        sendJson(response, status, json, { ...cors, ...headers });
      };
      const route = path.slice(API_PATH.length);
      const keepalive = /^\/sessions\/([^/]+)\/keepalive$/.exec(route);
      const routeName =
        route === "/sessions"
          ? "create"
          : keepalive
            ? "keepalive"
            : route === "/broadcasting/auth"
              ? "auth"
              : undefined;
      if (routeName === undefined) return answer(404, { error: "Not found" });
      // Scripted answers carry the CORS headers too, or the page could not read them.
      for (const [name, value] of Object.entries(cors)) response.setHeader(name, value);
      if (playScript(routeName, request, response, log)) return;
      if (body === undefined) return answer(400, { error: "Body is not a JSON object" });

      if (routeName === "create") {
        const session = sessions.create();
        if (!session) {
          const seconds = Math.max(1, Math.ceil(sessions.msUntilRoom() / 1000));
          return answer(429, { error: "Too many sessions" }, { "Retry-After": String(seconds) });
        }
        return answer(201, {
          code: session.code,
          secret: session.secret,
          websocket_url: `${wsScheme}://${safeHost}/app/${appKey}`,
        });
      }
      if (routeName === "keepalive") {
        const result = sessions.keepAlive(decodeSegment(keepalive[1]), body.secret);
        if (result === "missing") return answer(404, { error: "Session not found" });
        if (result === "forbidden") return answer(403, { error: "Wrong session secret" });
        return answer(200, { ok: true });
      }
      return authorise(body, answer);
    }

    if (request.method !== "GET" && request.method !== "HEAD") {
      log(405);
      response.writeHead(405).end();
      return;
    }
    const connect = new RegExp(`^${CONNECT_PATH}/([^/]+)$`).exec(path);
    if (connect) {
      const code = decodeSegment(connect[1]);
      const wsOrigin = `${wsScheme}://${safeHost}`;
      if (!SESSION_CODE.test(code) || !sessions.live(code)) {
        log(404);
        const page = readFileSync(join(HERE, "phone", "expired.html"), "utf8");
        sendPage(response, 404, page, wsOrigin);
        return;
      }
      log(200);
      sendPage(response, 200, phonePage(code, wsOrigin), wsOrigin);
      return;
    }
    if (path === SUPPORT_PATH) {
      log(200);
      sendPage(response, 200, await readFile(join(HERE, "support.html"), "utf8"), "");
      return;
    }
    const file =
      path === "/phone/pusher.min.js" ? [PUSHER_WEB, "text/javascript"] : PHONE_FILES[path];
    if (file) {
      const [name, type] = file;
      log(200);
      response.writeHead(200, {
        "Content-Type": type,
        "Cache-Control": "no-cache",
        "X-Content-Type-Options": "nosniff",
      });
      response.end(await readFile(name.startsWith("/") ? name : join(HERE, name)));
      return;
    }
    log(404);
    response.writeHead(404, { "Content-Type": "text/plain" }).end("Not found");
  }

  function onRequest(request, response) {
    handle(request, response).catch((error) => {
      // The fault is the stand-in's: told on its console, not to whoever sent the request.
      console.error("[signaling]", error);
      if (!response.headersSent) sendJson(response, 500, { error: "Internal error" });
      else response.destroy();
    });
  }

  function onUpgrade(request, socket, head) {
    const url = new URL(request.url ?? "/", "http://stand-in");
    if (!url.pathname.startsWith("/app/")) {
      socket.destroy();
      return;
    }
    channels.handleUpgrade(request, socket, head, url);
  }

  const servers = [];
  for (const host of hosts) {
    const server = useTls
      ? createHttpsServer({ key: tlsFiles.key, cert: tlsFiles.cert }, onRequest)
      : createHttpServer(onRequest);
    server.on("upgrade", onUpgrade);
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen({ host, port }, () => {
        server.off("error", reject);
        resolve();
      });
    });
    port = server.address().port;
    const hostPart = host.includes(":") ? `[${host}]` : host;
    ownOrigins.add(`${scheme}://${hostPart}:${port}`);
    if (host === "127.0.0.1") ownOrigins.add(`${scheme}://localhost:${port}`);
    servers.push(server);
  }
  const origin = `${scheme}://${hosts[0].includes(":") ? `[${hosts[0]}]` : hosts[0]}:${port}`;

  Object.assign(control, {
    requests: () => requestLog.list(),
    frames: () => frameLog.list(),
    clearLogs() {
      requestLog.clear();
      frameLog.clear();
    },
    sessions: () => sessions.list(),
    channels: () => channels.channels(),
    // Queues answers for "create", "keepalive" or "auth": { status, retryAfter?, body? } or
    // { drop: true }.
    script(route, steps) {
      if (!SCRIPTED_ROUTES.has(route)) throw new Error(`unknown route ${route}`);
      const queue = scripts.get(route) ?? [];
      queue.push(...steps);
      scripts.set(route, queue);
    },
    clearScripts: () => scripts.clear(),
    expire: (code) => sessions.expire(code),
    setSameNetwork: (code, value) => sessions.setSameNetwork(code, value),
    channelName: (code) => CHANNEL_PREFIX + code,
    trigger: (channel, event, data) => channels.trigger(channel, event, data),
    addMember: (channel, userId, info) => channels.addMember(channel, userId, info),
    kick: (channel, userId) => channels.kick(channel, userId),
    drop: (filter) => channels.drop(filter),
    url: null,
  });

  let controlServer;
  if (options.controlPort !== null) {
    controlServer = createHttpServer((request, response) => {
      serveControl(control, request, response).catch((error) => {
        if (!response.headersSent) {
          sendJson(response, 400, { error: String(error.message ?? error) });
        }
      });
    });
    await new Promise((resolve, reject) => {
      controlServer.once("error", reject);
      controlServer.listen({ host: "127.0.0.1", port: options.controlPort ?? 0 }, resolve);
    });
    control.url = `http://127.0.0.1:${controlServer.address().port}`;
  }

  return {
    origin,
    port,
    key: appKey,
    certificate: tlsFiles?.cert.toString("utf8") ?? null,
    control,
    async close() {
      channels.close();
      const closing = [...servers, ...(controlServer ? [controlServer] : [])].map(
        (server) =>
          new Promise((resolve) => {
            server.close(() => resolve());
            server.closeAllConnections();
          }),
      );
      await Promise.all(closing);
      if (madeCertDir) await rm(certDir, { recursive: true, force: true });
    },
  };
}

// The control API: the same operations as the in-process `control`, as JSON over HTTP.
async function serveControl(control, request, response) {
  const { pathname: path } = new URL(request.url ?? "/", "http://control");
  const method = request.method;
  const text = method === "POST" ? await readBody(request, MAX_CONTROL_BODY_BYTES) : "";
  if (text === null) return sendJson(response, 413, { error: "Body too large" });
  const body = parseBody(text, "") ?? {};
  const ok = (value) => sendJson(response, 200, value);
  const session = /^\/sessions\/([^/]+)\/(expire|same-network)$/.exec(path);

  if (method === "GET" && path === "/requests") return ok(control.requests());
  if (method === "GET" && path === "/frames") return ok(control.frames());
  if (method === "DELETE" && (path === "/requests" || path === "/frames")) {
    control.clearLogs();
    return ok({ cleared: true });
  }
  if (method === "GET" && path === "/sessions") return ok(control.sessions());
  if (method === "GET" && path === "/channels") return ok(control.channels());
  if (method === "POST" && path === "/script") {
    control.script(body.route, Array.isArray(body.responses) ? body.responses : []);
    return ok({ queued: true });
  }
  if (method === "DELETE" && path === "/script") {
    control.clearScripts();
    return ok({ cleared: true });
  }
  if (method === "POST" && session?.[2] === "expire") {
    return ok({ expired: control.expire(session[1]) });
  }
  if (method === "POST" && session?.[2] === "same-network") {
    return ok({ changed: control.setSameNetwork(session[1], body.value !== false) });
  }
  if (method === "POST" && path === "/trigger") {
    return ok({ delivered: control.trigger(body.channel, body.event, body.data) });
  }
  if (method === "POST" && path === "/members") {
    return ok({ added: control.addMember(body.channel, body.userId, body.info ?? {}) });
  }
  if (method === "POST" && path === "/kick") {
    return ok({ kicked: control.kick(body.channel, body.userId) });
  }
  if (method === "POST" && path === "/drop") return ok({ dropped: control.drop(body) });
  return sendJson(response, 404, { error: "Not found" });
}

function parseArgs(argv) {
  const args = { hosts: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const flag = argv[i];
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    i += 1;
    if (flag === "--host") args.hosts.push(value);
    else if (flag === "--port") args.port = Number(value);
    else if (flag === "--cert-dir") args.certDir = value;
    else if (flag === "--settings") args.settings = value;
    else if (flag === "--control-port") args.controlPort = Number(value);
    else throw new Error(`unknown option ${flag}`);
  }
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const settings = readSettings(args.settings);
  const server = await start({
    hosts: args.hosts.length ? args.hosts : ["127.0.0.1"],
    port: args.port ?? Number(new URL(settings.signalingOrigin).port),
    key: settings.signalingKey,
    certDir: args.certDir ?? join(REPO_ROOT, "build", "signaling"),
    controlPort: args.controlPort ?? null,
  });
  for (const host of args.hosts.length ? args.hosts : ["127.0.0.1"]) {
    console.log(`[signaling] listening on https://${host}:${server.port}`);
  }
  if (server.control.url) console.log(`[signaling] control API on ${server.control.url}`);
  const stop = () => server.close().then(() => process.exit(0));
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => {
    console.error(`[signaling] ${error.message}`);
    process.exit(1);
  });
}
