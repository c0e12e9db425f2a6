#!/usr/bin/env node
// A stand-in for the analytics service: accepts whatever the bundled analytics client sends,
// remembers each request, and lets tests read and clear what it saw. It listens on loopback only.
//
//   node server.mjs [port]          (or ANALYTICS_SINK_PORT; default 17350)
//   GET  /__sink/requests  -> [{ method, path, query, origin, contentType, body, receivedAt }]
//   POST /__sink/reset     -> clears the list
import { createServer } from "node:http";
import { pathToFileURL } from "node:url";
import { gunzipSync } from "node:zlib";

export const DEFAULT_PORT = 17350;
const HOST = "127.0.0.1";
const MAX_BODY_BYTES = 16 * 1024 * 1024;
const MAX_RECORDED = 10_000;

const OK = { status: 1 };

// Feature switches the client would otherwise take from the service: everything off that the
// application does not use, so even a client that asks is not talked into loading anything.
function remoteConfig() {
  return {
    supportedCompression: ["gzip-js"],
    autocapture_opt_out: false,
    capturePerformance: false,
    heatmaps: false,
    captureDeadClicks: false,
    surveys: false,
    productTours: false,
    conversations: false,
    siteApps: [],
    hasFeatureFlags: false,
    autocaptureExceptions: false,
    sessionRecording: { endpoint: "/s/", consoleLogRecordingEnabled: true },
    toolbarParams: {},
    isAuthenticated: false,
  };
}

function flagsAnswer() {
  return {
    ...remoteConfig(),
    featureFlags: {},
    featureFlagPayloads: {},
    flags: {},
    errorsWhileComputingFlags: false,
    quotaLimited: [],
  };
}

function answerFor(method, path) {
  if (/^\/(decide|flags)\/?$/.test(path)) return { status: 200, body: flagsAnswer() };
  if (/^\/array\/[^/]+\/config$/.test(path)) return { status: 200, body: remoteConfig() };
  // Scripts (remote config as code, recorder, toolbar, surveys) are never served: a client
  // that asks for one is misconfigured, and the request stays on record for the tests.
  if (path.endsWith(".js") || path.startsWith("/static/")) return { status: 404, body: OK };
  if (method === "POST" || method === "GET") return { status: 200, body: OK };
  return { status: 405, body: OK };
}

function tryJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The client sends gzip ("compression=gzip-js"), base64 in a form field, or plain JSON.
export function decodeBody(raw, query, contentType) {
  if (raw.length === 0) return null;
  const compression = query.get("compression");
  try {
    if (compression === "gzip-js" || (raw[0] === 0x1f && raw[1] === 0x8b)) {
      const text = gunzipSync(raw).toString("utf8");
      return tryJson(text) ?? text;
    }
  } catch {
    // Not gzip after all; fall through to the text forms.
  }
  const text = raw.toString("utf8");
  if (compression === "base64" || (contentType ?? "").includes("x-www-form-urlencoded")) {
    const data = new URLSearchParams(text).get("data");
    if (data !== null) {
      const decoded = Buffer.from(data, "base64").toString("utf8");
      return tryJson(decoded) ?? tryJson(data) ?? data;
    }
  }
  return tryJson(text) ?? text;
}

// Session recordings compress parts of each snapshot on their own: a whole snapshot's data, or
// the single fields of a change (the nodes added, the texts, the attributes), each a gzip stream
// carried in a JSON string one byte per character. Unpacked here, at any depth, so that a test
// searching what the sink received searches what the client sent, not its compressed form.
function unpackGzipString(value) {
  if (typeof value !== "string" || value.charCodeAt(0) !== 0x1f || value.charCodeAt(1) !== 0x8b) {
    return value;
  }
  try {
    const text = gunzipSync(Buffer.from(value, "latin1")).toString("utf8");
    return tryJson(text) ?? text;
  } catch {
    return value;
  }
}

function unpackDeep(value) {
  const unpacked = unpackGzipString(value);
  if (Array.isArray(unpacked)) return unpacked.map(unpackDeep);
  if (unpacked && typeof unpacked === "object") {
    for (const [key, item] of Object.entries(unpacked)) unpacked[key] = unpackDeep(item);
  }
  return unpacked;
}

function unpackSnapshots(body) {
  const events = Array.isArray(body)
    ? body
    : body && Array.isArray(body.batch)
      ? body.batch
      : body && typeof body === "object"
        ? [body]
        : [];
  for (const event of events) {
    const snapshots = event?.properties?.$snapshot_data;
    if (Array.isArray(snapshots)) event.properties.$snapshot_data = snapshots.map(unpackDeep);
  }
  return body;
}

function setCors(request, response) {
  const origin = request.headers.origin;
  response.setHeader("Access-Control-Allow-Origin", origin ?? "*");
  if (origin) response.setHeader("Access-Control-Allow-Credentials", "true");
  response.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.setHeader(
    "Access-Control-Allow-Headers",
    request.headers["access-control-request-headers"] ?? "Content-Type",
  );
  response.setHeader("Access-Control-Max-Age", "600");
  response.setHeader("Vary", "Origin");
}

function sendJson(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, {
    "Content-Type": "application/json",
    "Content-Length": Buffer.byteLength(text),
  });
  response.end(text);
}

/** Starts the sink; resolves once it listens. `port` 0 picks a free port. */
export function startSink({ port = DEFAULT_PORT, host = HOST } = {}) {
  const recorded = [];

  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", `http://${HOST}`);
    setCors(request, response);

    if (url.pathname === "/__sink/requests" && request.method === "GET") {
      sendJson(response, 200, recorded);
      return;
    }
    if (url.pathname === "/__sink/reset" && request.method === "POST") {
      recorded.length = 0;
      sendJson(response, 200, { ok: true });
      return;
    }
    if (request.method === "OPTIONS") {
      response.writeHead(204);
      response.end();
      return;
    }

    const chunks = [];
    let size = 0;
    let tooLarge = false;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) tooLarge = true;
      else chunks.push(chunk);
    });
    request.on("end", () => {
      const raw = Buffer.concat(chunks);
      const contentType = request.headers["content-type"];
      if (recorded.length >= MAX_RECORDED) recorded.shift();
      recorded.push({
        method: request.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        origin: request.headers.origin ?? null,
        contentType: contentType ?? null,
        body: tooLarge
          ? "[too large]"
          : unpackSnapshots(decodeBody(raw, url.searchParams, contentType)),
        receivedAt: Date.now(),
      });
      if (tooLarge) {
        sendJson(response, 413, { status: 0 });
        return;
      }
      const answer = answerFor(request.method, url.pathname);
      sendJson(response, answer.status, answer.body);
    });
    request.on("error", () => response.destroy());
  });

  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      const address = server.address();
      const origin = `http://${host}:${typeof address === "object" && address ? address.port : port}`;
      resolve({
        origin,
        server,
        requests: () => recorded.slice(),
        reset: () => {
          recorded.length = 0;
        },
        close: () =>
          new Promise((done) => {
            server.closeAllConnections?.();
            server.close(() => done());
          }),
      });
    });
  });
}

function portFromCommandLine() {
  const raw = process.argv[2] ?? process.env.ANALYTICS_SINK_PORT;
  if (raw === undefined || raw === "") return DEFAULT_PORT;
  const port = Number(raw);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`[ANALYTICS_SINK] not a port: ${raw}`);
    process.exit(2);
  }
  return port;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const sink = await startSink({ port: portFromCommandLine() }).catch((error) => {
    console.error(`[ANALYTICS_SINK] cannot listen: ${error.message}`);
    process.exit(1);
  });
  console.log(`[ANALYTICS_SINK] listening on ${sink.origin}`);
  const stop = () => sink.close().then(() => process.exit(0));
  process.once("SIGTERM", stop);
  process.once("SIGINT", stop);
}
