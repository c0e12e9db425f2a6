// @vitest-environment node
// The signaling stand-in spoken to by the real channel client (pusher-js, its Node build), so the
// interface's client and this server are known to agree before any browser is involved.
import { request } from "node:https";
import Pusher from "pusher-js";
import type { Members, PresenceChannel } from "pusher-js";
import { WebSocket } from "ws";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  CLIENT_EVENTS_PER_SECOND,
  MAX_API_BODY_BYTES,
  MAX_EVENT_DATA_BYTES,
  MAX_FRAME_LOG,
  MAX_MESSAGE_BYTES,
  MAX_REQUEST_LOG,
  MAX_SESSIONS,
  start,
  type SignalingStandIn,
} from "../../../../testing/signaling/server.mjs";
import { channelAuth } from "../../../../testing/signaling/signatures.mjs";
import { createSessionStore } from "../../../../testing/signaling/sessions.mjs";

const APP_KEY = "quorbislocal0standin";
const APP_SECRET = "stand-in-secret";
const API = "/api/signaling";

interface SessionData {
  code: string;
  secret: string;
  websocket_url: string;
}

let standIn: SignalingStandIn;
const clients: Pusher[] = [];

beforeAll(async () => {
  // Plain HTTP: the Node build of the channel client cannot be handed a certificate. TLS has a
  // test of its own below.
  standIn = await start({ tls: false, key: APP_KEY, appSecret: APP_SECRET });
});

afterAll(async () => {
  for (const client of clients) client.disconnect();
  await standIn.close();
});

async function post(path: string, body: unknown, headers: Record<string, string> = {}) {
  return fetch(standIn.origin + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", Accept: "application/json", ...headers },
    body: JSON.stringify(body),
  });
}

const keepAlive = (code: string, secret: string | undefined) =>
  post(`${API}/sessions/${code}/keepalive`, { secret });

const owner = (session: SessionData) =>
  join(connect({ role: "owner", session_secret: session.secret }), session.code);

async function createSession(): Promise<SessionData> {
  const response = await post(`${API}/sessions`, {});
  expect(response.status).toBe(201);
  return (await response.json()) as SessionData;
}

function connect(params: Record<string, string>): Pusher {
  const client = new Pusher(APP_KEY, {
    cluster: "local",
    wsHost: "127.0.0.1",
    wsPort: standIn.port,
    forceTLS: false,
    enabledTransports: ["ws"],
    disableStats: true,
    channelAuthorization: {
      endpoint: `${standIn.origin}${API}/broadcasting/auth`,
      transport: "ajax",
      params,
    },
  });
  clients.push(client);
  return client;
}

interface Joined {
  channel: PresenceChannel;
  members: Members;
}

function join(client: Pusher, code: string): Promise<Joined> {
  const channel = client.subscribe(`presence-session.${code}`) as PresenceChannel;
  return new Promise((resolve, reject) => {
    channel.bind("pusher:subscription_succeeded", (members: Members) =>
      resolve({ channel, members }),
    );
    channel.bind("pusher:subscription_error", (error: unknown) =>
      reject(new Error(JSON.stringify(error))),
    );
  });
}

// Resolves with the event's arguments: its data, then (client events) the sender's metadata.
function nextCall<T extends unknown[]>(channel: PresenceChannel, event: string): Promise<T> {
  return new Promise((resolve) => {
    const handler = (...args: unknown[]) => {
      channel.unbind(event, handler);
      resolve(args as T);
    };
    channel.bind(event, handler);
  });
}

async function next<T>(channel: PresenceChannel, event: string): Promise<T> {
  const [data] = await nextCall<[T]>(channel, event);
  return data;
}

describe("channel signatures", () => {
  // Expected values computed with `openssl dgst -sha256 -hmac SECRET` over the same text.
  it.each([
    [
      "private channel",
      ["278d425bdf160c739803", "7ad3773142a6692b25b8", "1234.1234", "private-foobar", undefined],
      "278d425bdf160c739803:58df8b0c36d6982b82c3ecf6b4662e34fe8c25bba48f5369f135bf843651c3a4",
    ],
    [
      "presence channel with member data",
      [
        "278d425bdf160c739803",
        "7ad3773142a6692b25b8",
        "1234.1234",
        "presence-foobar",
        '{"user_id":10,"user_info":{"name":"Mr. Channels"}}',
      ],
      "278d425bdf160c739803:31935e7d86dba64c2a90aed31fdc61869f9b22ba9d8863bba239c03ca481bc80",
    ],
    [
      "the desktop's session channel",
      [
        APP_KEY,
        APP_SECRET,
        "99.42",
        "presence-session.ABCD2345",
        '{"user_id":"owner","user_info":{"role":"owner"}}',
      ],
      `${APP_KEY}:f25a42e037bb6dab85be1873719a31651a254c7122bca3df27802103b22ca598`,
    ],
  ] as const)("%s", (_name, [key, secret, socketId, channel, data], expected) => {
    expect(channelAuth(key, secret, socketId, channel, data)).toBe(expected);
  });

  it("are what the authorisation endpoint answers for the owner", async () => {
    const session = await createSession();
    const form = new URLSearchParams({
      socket_id: "99.42",
      channel_name: `presence-session.${session.code}`,
      role: "owner",
      session_secret: session.secret,
    });
    const response = await fetch(`${standIn.origin}${API}/broadcasting/auth`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: form,
    });
    const answer = (await response.json()) as { auth: string; channel_data: string };
    const channel = `presence-session.${session.code}`;
    expect(JSON.parse(answer.channel_data)).toEqual({
      user_id: "owner",
      user_info: { role: "owner" },
    });
    expect(answer.auth).toBe(channelAuth(APP_KEY, APP_SECRET, "99.42", channel, answer.channel_data));
  });
});

describe("session API", () => {
  it("creates a session whose code fits a URL and a channel name", async () => {
    const session = await createSession();
    expect(session.code).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(session.secret).toMatch(/^[0-9a-f]{64}$/);
    expect(session.websocket_url).toBe(`ws://127.0.0.1:${standIn.port}/app/${APP_KEY}`);
  });

  it.each([
    ["the right secret", (s: SessionData) => s.secret, 200],
    ["a wrong secret", () => "0".repeat(64), 403],
    ["no secret", () => undefined, 403],
  ])("answers a keep-alive with %s", async (_name, secretOf, status) => {
    const session = await createSession();
    const response = await keepAlive(session.code, secretOf(session));
    expect(response.status).toBe(status);
  });

  it("answers 404 once a session has expired, and refuses its channel", async () => {
    const session = await createSession();
    expect(standIn.control.expire(session.code)).toBe(true);
    const keepalive = await keepAlive(session.code, session.secret);
    expect(keepalive.status).toBe(404);
    await expect(owner(session)).rejects.toThrow(/403/);
    const page = await fetch(`${standIn.origin}/connect/${session.code}`);
    expect(page.status).toBe(404);
  });

  it("lets a session lapse after its time without keep-alives", () => {
    let now = 1_000;
    const store = createSessionStore({ ttlMs: 60_000, now: () => now });
    const session = store.create()!;
    now += 59_000;
    expect(store.keepAlive(session.code, session.secret)).toBe("ok");
    now += 59_000;
    expect(store.live(session.code)).toBeDefined();
    now += 2_000;
    expect(store.live(session.code)).toBeUndefined();
    expect(store.keepAlive(session.code, session.secret)).toBe("missing");
  });

  it("plays scripted answers in order, then answers normally again", async () => {
    standIn.control.script("create", [
      { status: 429, retryAfter: "3" },
      { status: 429 },
      { status: 500 },
      { status: 200, body: "not json" },
    ]);
    const seen = [];
    for (let i = 0; i < 5; i += 1) {
      const response = await post(`${API}/sessions`, {});
      const start = (await response.text()).slice(0, 8);
      seen.push([response.status, response.headers.get("retry-after"), start]);
    }
    expect(seen.slice(0, 4)).toEqual([
      [429, "3", '{"error"'],
      [429, null, '{"error"'],
      [500, null, '{"error"'],
      [200, null, "not json"],
    ]);
    expect(seen[4]?.[0]).toBe(201);
  });

  it("cuts the connection when told to drop a request", async () => {
    const session = await createSession();
    standIn.control.script("keepalive", [{ drop: true }]);
    await expect(keepAlive(session.code, session.secret)).rejects.toThrow();
    const again = await keepAlive(session.code, session.secret);
    expect(again.status).toBe(200);
  });

  it.each([
    ["the app's loopback origin", "http://127.0.0.1:17310", 204],
    ["a headless core's origin on another port", "http://127.0.0.1:40123", 204],
    ["a foreign site", "https://example.com", 403],
  ])("answers a preflight from %s", async (_name, origin, status) => {
    const response = await fetch(`${standIn.origin}${API}/sessions`, {
      method: "OPTIONS",
      headers: {
        Origin: origin,
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "content-type,accept",
      },
    });
    expect(response.status).toBe(status);
    if (status === 204) {
      expect(response.headers.get("access-control-allow-origin")).toBe(origin);
      expect(response.headers.get("access-control-allow-headers")).toMatch(/Content-Type/);
    } else {
      expect(response.headers.get("access-control-allow-origin")).toBeNull();
    }
  });

  it("lets the page read Retry-After on a cross-origin answer", async () => {
    standIn.control.script("create", [{ status: 429, retryAfter: 2 }]);
    const response = await post(`${API}/sessions`, {}, { Origin: "http://127.0.0.1:17310" });
    expect(response.headers.get("access-control-expose-headers")).toBe("Retry-After");
    expect(response.headers.get("access-control-allow-origin")).toBe("http://127.0.0.1:17310");
  });
});

describe("control API over HTTP", () => {
  const control = (method: string, path: string, body?: unknown) =>
    fetch(`${standIn.control.url}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then(async (response) => ({ status: response.status, body: await response.json() }));

  it("scripts answers, expires sessions and reports what it saw", async () => {
    const session = await createSession();
    await control("POST", "/script", { route: "keepalive", responses: [{ status: 429 }] });
    expect((await keepAlive(session.code, session.secret)).status).toBe(429);
    expect((await control("POST", `/sessions/${session.code}/expire`)).body).toEqual({ expired: true });
    expect((await keepAlive(session.code, session.secret)).status).toBe(404);

    const { body: sessions } = await control("GET", "/sessions");
    expect(sessions).toContainEqual(expect.objectContaining({ code: session.code, expired: true }));
    expect(JSON.stringify(sessions)).not.toContain(session.secret);
    const { body: requests } = await control("GET", "/requests");
    const keepalives = (requests as { path: string; status: number }[]).filter((r) =>
      r.path.endsWith(`${session.code}/keepalive`),
    );
    expect(keepalives.map((r) => r.status)).toEqual([429, 404]);
    expect((await control("POST", "/nothing-here")).status).toBe(404);
  });
});

describe("presence channel", () => {
  it("tells the owner who joins and leaves, with the phone's network", async () => {
    const session = await createSession();
    const desk = await owner(session);
    expect(desk.members.me).toMatchObject({ id: "owner" });

    standIn.control.setSameNetwork(session.code, false);
    const added = next<{ id: string; info: unknown }>(desk.channel, "pusher:member_added");
    const phone = await join(connect({ role: "phone", client_id: "a" }), session.code);
    const member = await added;
    expect(member.id).toMatch(/^phone-/);
    expect(member.info).toEqual({ role: "phone", same_network: false });
    // The phone's own list holds everyone who was there, itself included.
    expect(phone.members.count).toBe(2);
    expect(phone.members.get("owner")).toEqual({ id: "owner", info: { role: "owner" } });

    const removed = next<{ id: string }>(desk.channel, "pusher:member_removed");
    expect(standIn.control.kick(`presence-session.${session.code}`, member.id)).toBe(true);
    expect((await removed).id).toBe(member.id);
  });

  it("gives a phone the same member id when it comes back, and another phone another", async () => {
    const session = await createSession();
    const ids = [];
    for (const clientId of ["same", "same", "other"]) {
      const client = connect({ role: "phone", client_id: clientId });
      const { members } = await join(client, session.code);
      ids.push((members.me as { id: string }).id);
      client.disconnect();
    }
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[0]);
  });

  it("announces and removes a member without a connection", async () => {
    const session = await createSession();
    const desk = await owner(session);
    const channel = `presence-session.${session.code}`;
    const info = { role: "phone", same_network: false };
    const added = next<{ id: string; info: unknown }>(desk.channel, "pusher:member_added");
    standIn.control.addMember(channel, "phone-elsewhere", info);
    expect(await added).toEqual({ id: "phone-elsewhere", info });
    const removed = next<{ id: string }>(desk.channel, "pusher:member_removed");
    standIn.control.kick(channel, "phone-elsewhere");
    expect((await removed).id).toBe("phone-elsewhere");
  });

  it("refuses the owner's role without the session's secret", async () => {
    const session = await createSession();
    const impostor = connect({ role: "owner", session_secret: "f".repeat(64) });
    await expect(join(impostor, session.code)).rejects.toThrow(/403/);
  });

  it("relays client events to the other members with the sender's id, and server events to all", async () => {
    const session = await createSession();
    const desk = await owner(session);
    const phone = await join(connect({ role: "phone", client_id: "b" }), session.code);
    const phoneId = (phone.members.me as { id: string }).id;

    const atOwner = nextCall<[unknown, { user_id?: string }]>(desk.channel, "client-signaling");
    const echoed: unknown[] = [];
    phone.channel.bind("client-signaling", (data: unknown) => echoed.push(data));
    const message = { type: "camera-ready", senderId: "phone-x", cameraId: "cam-1" };
    expect(phone.channel.trigger("client-signaling", message)).toBe(true);
    const [data, metadata] = await atOwner;
    expect(data).toEqual(message);
    expect(metadata.user_id).toBe(phoneId);

    const atPhone = next<unknown>(phone.channel, "signaling.message");
    const alsoAtOwner = next<unknown>(desk.channel, "signaling.message");
    const injected = { type: "network-mismatch", senderId: "service", cameraId: "service" };
    const channel = `presence-session.${session.code}`;
    expect(standIn.control.trigger(channel, "signaling.message", injected)).toBe(2);
    expect(await atPhone).toEqual(injected);
    expect(await alsoAtOwner).toEqual(injected);
    // The sender never hears its own client event; the log holds it once in and once out.
    expect(echoed).toEqual([]);
    const logged = standIn.control
      .frames()
      .filter((f) => f.event === "client-signaling" && f.channel === channel);
    expect(logged.map((f) => f.direction)).toEqual(["in", "out"]);
  });
});

type Frame = Record<string, unknown>;

// A channel client without a library: every frame it was sent, in order.
interface RawClient {
  socket: WebSocket;
  frames: Frame[];
}

function rawClient(path: string, port = standIn.port): Promise<RawClient> {
  const socket = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  const frames: Frame[] = [];
  socket.on("message", (raw) => frames.push(JSON.parse(String(raw)) as Frame));
  return new Promise((resolve, reject) => {
    socket.once("open", () => resolve({ socket, frames }));
    socket.once("error", reject);
  });
}

// The first frame, already received or still to come, that matches.
function frameWhere(client: RawClient, matches: (frame: Frame) => boolean): Promise<Frame> {
  const found = client.frames.find(matches);
  if (found) return Promise.resolve(found);
  return new Promise((resolve) => {
    const listener = (raw: Buffer) => {
      const parsed = JSON.parse(String(raw)) as Frame;
      if (!matches(parsed)) return;
      client.socket.off("message", listener);
      resolve(parsed);
    };
    client.socket.on("message", listener);
  });
}

const frame = (client: RawClient, event: string) => frameWhere(client, (f) => f.event === event);

// Resolves once the frames received so far satisfy `done`.
function whenFrames(client: RawClient, done: (frames: Frame[]) => boolean): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (!done(client.frames)) return;
      client.socket.off("message", check);
      resolve();
    };
    client.socket.on("message", check);
    check();
  });
}

const countOf = (frames: Frame[], event: string) => frames.filter((f) => f.event === event).length;

const closed = (socket: WebSocket) =>
  new Promise<number>((resolve) => socket.once("close", (code: number) => resolve(code)));

describe("connection protocol", () => {
  it.each([
    ["an unknown application key", `/app/nokey?protocol=7`, 4001],
    ["an unsupported protocol", `/app/${APP_KEY}?protocol=4`, 4007],
  ])("refuses %s with the protocol's close code", async (_name, path, code) => {
    const client = await rawClient(path);
    const closing = closed(client.socket);
    expect(await closing).toBe(code);
    expect(client.frames[0]).toMatchObject({ event: "pusher:error", data: { code } });
  });

  it("answers a ping, and refuses a subscription with a forged signature", async () => {
    const client = await rawClient(`/app/${APP_KEY}?protocol=7`);
    const established = await frame(client, "pusher:connection_established");
    const { socket_id: socketId } = JSON.parse(established.data as string) as { socket_id: string };
    client.socket.send(JSON.stringify({ event: "pusher:ping", data: {} }));
    await frame(client, "pusher:pong");

    const session = await createSession();
    const channel = `presence-session.${session.code}`;
    const channelData = JSON.stringify({ user_id: "owner", user_info: {} });
    const auth = channelAuth(APP_KEY, "guessed", socketId, channel, channelData);
    client.socket.send(
      JSON.stringify({
        event: "pusher:subscribe",
        data: { channel, channel_data: channelData, auth },
      }),
    );
    expect(await frame(client, "pusher:subscription_error")).toMatchObject({
      channel,
      data: { type: "AuthError", status: 401 },
    });
    client.socket.close();
  });

  it("pings a silent client and closes it when no pong comes", async () => {
    const quick = await start({
      tls: false,
      key: APP_KEY,
      controlPort: null,
      activityTimeout: 1,
      pongTimeoutMs: 100,
    });
    try {
      const socket = new WebSocket(`ws://127.0.0.1:${quick.port}/app/${APP_KEY}?protocol=7`);
      const client = { socket, frames: [] as Frame[] };
      const closing = closed(socket);
      await frame(client, "pusher:ping");
      expect(await closing).toBe(4201);
    } finally {
      await quick.close();
    }
  });
});

describe("over TLS", () => {
  it("serves the session API with a certificate naming 127.0.0.1", async () => {
    const secure = await start({ key: APP_KEY, controlPort: null });
    try {
      expect(secure.origin).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
      const status = await new Promise<number>((resolve, reject) => {
        const req = request(
          `${secure.origin}${API}/sessions`,
          {
            method: "POST",
            ca: secure.certificate ?? "",
            headers: { "Content-Type": "application/json" },
          },
          (response) => {
            response.resume();
            resolve(response.statusCode ?? 0);
          },
        );
        req.on("error", reject);
        req.end("{}");
      });
      expect(status).toBe(201);
    } finally {
      await secure.close();
    }
  });
});

describe("against a hostile client", () => {
  const TTL_MS = 30 * 60 * 1000;

  type Clock = { now: number };

  // A stand-in of its own on a clock the test moves, closed whatever happens.
  async function withStandIn(run: (own: SignalingStandIn, clock: Clock) => Promise<void>) {
    const clock = { now: 1_000_000 };
    const own = await start({
      tls: false,
      key: APP_KEY,
      appSecret: APP_SECRET,
      controlPort: null,
      sessionTtlMs: TTL_MS,
      now: () => clock.now,
    });
    try {
      await run(own, clock);
    } finally {
      await own.close();
    }
  }

  const postTo = (own: SignalingStandIn, path: string, body: string) =>
    fetch(own.origin + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
    });

  // A ping of exactly `bytes` bytes.
  const pingOf = (bytes: number) => {
    const empty = JSON.stringify({ event: "pusher:ping", data: { pad: "" } });
    const pad = "x".repeat(bytes - empty.length);
    return JSON.stringify({ event: "pusher:ping", data: { pad } });
  };

  it.each([
    ["the largest frame the protocol allows", "answered", MAX_MESSAGE_BYTES],
    ["a frame one byte larger", 1009, MAX_MESSAGE_BYTES + 1],
    ["a frame of a megabyte", 1009, 1_000_000],
  ] as const)("takes %s at the socket: %s", async (_name, outcome, bytes) => {
    const client = await rawClient(`/app/${APP_KEY}?protocol=7`);
    await frame(client, "pusher:connection_established");
    const closing = closed(client.socket);
    client.socket.send(pingOf(bytes));
    if (outcome === "answered") {
      await frame(client, "pusher:pong");
      client.socket.close();
      return;
    }
    expect(await closing).toBe(outcome);
    const established = client.frames[0]!;
    const { socket_id: socketId } = JSON.parse(established.data as string) as { socket_id: string };
    const logged = standIn.control.frames().filter((f) => f.socketId === socketId);
    expect(logged.map((f) => f.direction)).toEqual(["out"]);
  });

  it("keeps only its newest frames, and of a refused frame only the beginning", async () => {
    await withStandIn(async (own) => {
      const client = await rawClient(`/app/${APP_KEY}?protocol=7`, own.port);
      client.socket.send("x".repeat(MAX_MESSAGE_BYTES));
      await frame(client, "pusher:error");
      const [, refused] = own.control.frames();
      expect(refused).toMatchObject({
        direction: "in",
        refused: "Invalid message",
        truncated: true,
      });
      expect(refused!.text.length).toBeLessThan(1000);

      // Each ping logs itself and its pong: enough of them to push everything older out.
      const pings = MAX_FRAME_LOG / 2 + 10;
      const ping = JSON.stringify({ event: "pusher:ping", data: {} });
      for (let i = 0; i < pings; i += 1) client.socket.send(ping);
      await whenFrames(client, (frames) => countOf(frames, "pusher:pong") === pings);
      const frames = own.control.frames();
      expect(frames).toHaveLength(MAX_FRAME_LOG);
      expect(frames.some((f) => f.refused !== undefined)).toBe(false);
      expect(frames.at(-1)).toMatchObject({ direction: "out", event: "pusher:pong" });
      const seqs = frames.map((f) => f.seq);
      expect(seqs).toEqual(seqs.map((_seq, i) => seqs[0]! + i));
      client.socket.close();
    });
  });

  it("holds at most its cap of sessions, answering 429 with Retry-After past it", async () => {
    await withStandIn(async (own, clock) => {
      const create = () => postTo(own, `${API}/sessions`, "{}");
      for (let made = 0; made < MAX_SESSIONS; made += 50) {
        const batch = await Promise.all(Array.from({ length: 50 }, create));
        expect(batch.map((response) => response.status)).toEqual(batch.map(() => 201));
      }
      clock.now += 1000;
      const refused = await create();
      expect(refused.status).toBe(429);
      // The oldest session lapses 30 minutes after it was made, one of which has gone.
      expect(refused.headers.get("retry-after")).toBe(String(TTL_MS / 1000 - 1));
      expect(own.control.sessions()).toHaveLength(MAX_SESSIONS);
      expect(own.control.requests()).toHaveLength(MAX_REQUEST_LOG);

      clock.now += TTL_MS - 1000;
      expect((await create()).status).toBe(201);
      expect(own.control.sessions()).toHaveLength(1);
    });
  });

  it("forgets a session that has gone its lifetime without a keep-alive", async () => {
    await withStandIn(async (own, clock) => {
      const create = async () =>
        (await (await postTo(own, `${API}/sessions`, "{}")).json()) as SessionData;
      const keptAlive = await create();
      const left = await create();
      const keepAliveOf = ({ code, secret }: SessionData) =>
        postTo(own, `${API}/sessions/${code}/keepalive`, JSON.stringify({ secret }));
      clock.now += 20 * 60 * 1000;
      expect((await keepAliveOf(keptAlive)).status).toBe(200);
      clock.now += TTL_MS - 20 * 60 * 1000;
      expect(own.control.sessions().map((session) => session.code)).toEqual([keptAlive.code]);
      expect((await keepAliveOf(left)).status).toBe(404);
      expect((await keepAliveOf(keptAlive)).status).toBe(200);
    });
  });

  const objectOf = (bytes: number) =>
    JSON.stringify({ secret: "s".repeat(bytes - JSON.stringify({ secret: "" }).length) });

  it.each([
    ["null", "keepalive", 400, "null"],
    ["null", "auth", 400, "null"],
    ["an array", "keepalive", 400, "[]"],
    ["a string", "auth", 400, '"owner"'],
    ["a number", "create", 400, "5"],
    ["an object of the largest size taken", "keepalive", 404, objectOf(MAX_API_BODY_BYTES)],
    ["an object one byte larger", "keepalive", 413, objectOf(MAX_API_BODY_BYTES + 1)],
    ["a megabyte", "auth", 413, objectOf(1024 * 1024)],
  ] as const)("answers a body of %s on %s with %s", async (_name, route, status, body) => {
    const path = {
      create: `${API}/sessions`,
      keepalive: `${API}/sessions/NOSUCHONE/keepalive`,
      auth: `${API}/broadcasting/auth`,
    }[route];
    const response = await fetch(standIn.origin + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
    });
    expect(response.status).toBe(status);
    const answer = (await response.json()) as { error: string };
    if (status === 400) expect(answer).toEqual({ error: "Body is not a JSON object" });
    const [logged] = standIn.control.requests().slice(-1);
    expect(logged).toMatchObject({ path, status });
    if (status === 413) expect(logged!.body).toBeNull();
  });

  describe("client events", () => {
    const channel = "presence-session.RATELIMIT";

    async function member(own: SignalingStandIn, userId: string): Promise<RawClient> {
      const client = await rawClient(`/app/${APP_KEY}?protocol=7`, own.port);
      const established = await frame(client, "pusher:connection_established");
      const { socket_id: socketId } = JSON.parse(established.data as string) as {
        socket_id: string;
      };
      const channelData = JSON.stringify({ user_id: userId, user_info: {} });
      const auth = channelAuth(APP_KEY, APP_SECRET, socketId, channel, channelData);
      const data = { channel, channel_data: channelData, auth };
      client.socket.send(JSON.stringify({ event: "pusher:subscribe", data }));
      await frame(client, "pusher_internal:subscription_succeeded");
      return client;
    }

    const send = (client: RawClient, data: { n: number; pad?: string }) =>
      client.socket.send(JSON.stringify({ event: "client-signaling", channel, data }));

    const numberOf = (f: Frame) => (f.data as { n: number }).n;
    const received = (client: RawClient, n: number) =>
      frameWhere(client, (f) => f.event === "client-signaling" && numberOf(f) === n);

    it("relays ten a second from a connection and refuses the rest with an error", async () => {
      await withStandIn(async (own, clock) => {
        const sender = await member(own, "sender");
        const receiver = await member(own, "receiver");
        for (let n = 1; n <= CLIENT_EVENTS_PER_SECOND + 1; n += 1) send(sender, { n });
        expect(await frame(sender, "pusher:error")).toEqual({
          event: "pusher:error",
          data: { code: 4301, message: "Client event rejected due to rate limit" },
        });
        clock.now += 999;
        send(sender, { n: 12 });
        await whenFrames(sender, (frames) => countOf(frames, "pusher:error") === 2);
        clock.now += 1;
        send(sender, { n: 13 });
        // Frames reach the receiver in order: once the last is in, every earlier one is.
        await received(receiver, 13);
        const relayed = receiver.frames.filter((f) => f.event === "client-signaling").map(numberOf);
        expect(relayed).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13]);
        const refused = own.control.frames().filter((f) => f.refused !== undefined);
        expect(refused.map((f) => [f.event, f.channel, f.refused])).toEqual([
          ["client-signaling", channel, "Client event rejected due to rate limit"],
          ["client-signaling", channel, "Client event rejected due to rate limit"],
        ]);
        sender.socket.close();
        receiver.socket.close();
      });
    });

    it("relays an event carrying all the data the protocol allows", async () => {
      await withStandIn(async (own) => {
        const sender = await member(own, "sender");
        const receiver = await member(own, "receiver");
        const empty = JSON.stringify({ n: 1, pad: "" }).length;
        const data = { n: 1, pad: "d".repeat(MAX_EVENT_DATA_BYTES - empty) };
        expect(JSON.stringify(data)).toHaveLength(MAX_EVENT_DATA_BYTES);
        send(sender, data);
        expect((await received(receiver, 1)).data).toEqual(data);
        sender.socket.close();
        receiver.socket.close();
      });
    });
  });
});
