import { StrictMode, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { toast } from "sonner";
import { SIGNALING_CONFIG } from "../../../src/config/signalingConfig";
import { useServerManagement } from "../../../src/hooks/useServerManagement";
import { KEEPALIVE_INTERVAL_MS } from "../../../src/lib/signaling/sessionApi";

type Answer = { status: number; body?: unknown; headers?: Record<string, string> } | "offline";

const SECRET = "s3cret-value-never-shown";

// A scripted service: each request takes the next answer for its kind, or a fresh session.
function service() {
  const requests: { url: string; body: string }[] = [];
  const create: Answer[] = [];
  const keepAlive: Answer[] = [];
  let issued = 0;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      requests.push({ url, body: String(init.body) });
      const queue = url.endsWith("/keepalive") ? keepAlive : create;
      const answer = queue.shift() ?? { status: 200, body: { code: `CODE${++issued}`, secret: SECRET } };
      if (answer === "offline") throw new TypeError("Failed to fetch");
      return new Response(JSON.stringify(answer.body ?? {}), {
        status: answer.status,
        headers: answer.headers,
      });
    }),
  );
  const creates = () => requests.filter((r) => r.url === `${SIGNALING_CONFIG.apiUrl}/sessions`);
  return { requests, create, keepAlive, creates };
}

// The logger's context carries the error object itself, which JSON would show as {}.
function lineText(value: unknown): string {
  if (value instanceof Error) return value.message;
  const record = value as { error?: unknown } | null;
  if (record?.error instanceof Error) return JSON.stringify({ ...record, error: record.error.message });
  return JSON.stringify(value);
}

const strict = ({ children }: { children: ReactNode }) => <StrictMode>{children}</StrictMode>;
const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
let consoleLines: string[];

beforeEach(() => {
  vi.useFakeTimers();
  consoleLines = [];
  for (const level of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...values: unknown[]) => {
      consoleLines.push(values.map(lineText).join(" "));
    });
  }
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("session creation", () => {
  it("sends one request for a mount undone and repeated, and forms the pairing URL", async () => {
    const s = service();
    s.create.push({ status: 200, body: { code: "Ab-9_z", secret: SECRET, websocket_url: "x" } });
    const { result } = renderHook(useServerManagement, { wrapper: strict });
    await settle();
    expect(s.creates()).toHaveLength(1);
    expect(s.creates()[0]?.body).toBe("{}");
    expect(result.current).toEqual({
      qrUrl: `${SIGNALING_CONFIG.connectUrl}/Ab-9_z`,
      sessionCode: "Ab-9_z",
      sessionSecret: SECRET,
    });
    expect(consoleLines).toContain('"[SESSION] Created session:" "Ab-9_z"');
  });

  it.each([
    ["Retry-After 3", { "Retry-After": "3" }, 3_000],
    ["Retry-After 0", { "Retry-After": "0" }, 0],
    ["no Retry-After", undefined, 2_000],
  ])("waits out a 429 with %s", async (_name, headers, wait) => {
    const s = service();
    s.create.push({ status: 429, headers });
    renderHook(useServerManagement);
    await settle();
    expect(consoleLines).toContain(`"[SESSION] Rate limited, retrying in ${wait}ms (attempt 1/3)"`);
    if (wait > 0) {
      await settle(wait - 1);
      expect(s.creates()).toHaveLength(1);
    }
    await settle(1);
    expect(s.creates()).toHaveLength(2);
  });

  it("uses the session after 429 three times, having waited 2, 4 and 8 s", async () => {
    const s = service();
    s.create.push({ status: 429 }, { status: 429 }, { status: 429 });
    const { result } = renderHook(useServerManagement);
    await settle(13_999);
    expect(result.current.sessionCode).toBe("");
    await settle(1);
    expect(s.creates()).toHaveLength(4);
    expect(result.current.sessionCode).toBe("CODE1");
  });

  it.each([
    ["429 four times", [429, 429, 429, 429], 4, 14_000, "Failed to create session: 429"],
    ["500", [500], 1, 1_000, "Failed to create session: 500"],
    ["an invalid code", [{ code: "../x?y" }], 1, 1_000, "invalid session code"],
    ["a code of 65 characters", [{ code: "a".repeat(65) }], 1, 1_000, "invalid session code"],
    ["no secret", [{ code: "GOOD", secret: "" }], 1, 1_000, "no session secret"],
  ])("fails on %s, says so, and shows no pairing URL", async (_name, answers, requests, after, message) => {
    const s = service();
    for (const answer of answers) {
      s.create.push(
        typeof answer === "number"
          ? { status: answer }
          : { status: 201, body: { secret: SECRET, ...answer } },
      );
    }
    const { result } = renderHook(useServerManagement);
    await settle(after);
    expect(s.creates()).toHaveLength(requests);
    expect(result.current).toEqual({ qrUrl: "", sessionCode: "", sessionSecret: "" });
    const failure = consoleLines.find((line) => line.includes("Failed to create signaling session"));
    expect(failure).toContain(message);
  });

  it("tries a failed creation again after 2, 4 and 8 s, then every minute", async () => {
    const s = service();
    s.create.push("offline", "offline", "offline", "offline", "offline");
    const { result } = renderHook(useServerManagement);
    await settle();
    expect(s.creates()).toHaveLength(1);
    const schedule: [number, number][] = [[2_000, 2], [4_000, 3], [8_000, 4], [60_000, 5], [60_000, 6]];
    for (const [wait, attempts] of schedule) {
      await settle(wait - 1);
      expect(s.creates()).toHaveLength(attempts - 1);
      await settle(1);
      expect(s.creates()).toHaveLength(attempts);
    }
    expect(result.current.sessionCode).toBe("CODE1");
    // No further attempts once a session exists.
    await settle(300_000);
    expect(s.creates()).toHaveLength(6);
  });
});

it("tells of an outage once and logs its retries at most once a minute, until a session is made", async () => {
  const s = service();
  const notices = vi.spyOn(toast, "error");
  const failuresLogged = () =>
    consoleLines.filter((line) => line.includes("Failed to create signaling session")).length;
  // Attempts at 0, 2, 6, 14, 74 and 134 s fail; the one at 194 s makes a session.
  s.create.push("offline", "offline", "offline", "offline", "offline", "offline");
  const { result } = renderHook(useServerManagement);
  await settle();
  expect([notices.mock.calls.length, failuresLogged()]).toEqual([1, 1]);
  await settle(14_000);
  expect(s.creates()).toHaveLength(4);
  expect([notices.mock.calls.length, failuresLogged()]).toEqual([1, 1]);
  await settle(60_000);
  expect([notices.mock.calls.length, failuresLogged()]).toEqual([1, 2]);
  await settle(60_000);
  expect([notices.mock.calls.length, failuresLogged()]).toEqual([1, 3]);
  await settle(60_000);
  expect(result.current.sessionCode).toBe("CODE1");

  // A later outage, found by the keep-alive, is news again.
  s.keepAlive.push({ status: 404 });
  s.create.push("offline");
  await settle(KEEPALIVE_INTERVAL_MS - 194_000);
  expect([notices.mock.calls.length, failuresLogged()]).toEqual([2, 4]);
  expect(result.current.sessionCode).toBe("CODE1");
});

describe("keep-alive", () => {
  it.each([200, 401, 500])("changes nothing when answered %i", async (status) => {
    const s = service();
    s.keepAlive.push({ status });
    const { result } = renderHook(useServerManagement);
    await settle(KEEPALIVE_INTERVAL_MS);
    expect(s.requests.map((r) => r.url)).toEqual([
      `${SIGNALING_CONFIG.apiUrl}/sessions`,
      `${SIGNALING_CONFIG.apiUrl}/sessions/CODE1/keepalive`,
    ]);
    expect(result.current.sessionCode).toBe("CODE1");
  });

  it("sends the secret and nothing else, and renews the session on 404", async () => {
    const s = service();
    s.keepAlive.push({ status: 404 });
    const { result } = renderHook(useServerManagement);
    await settle(KEEPALIVE_INTERVAL_MS);
    const keepAlive = s.requests.find((r) => r.url.endsWith("/keepalive"))!;
    expect(JSON.parse(keepAlive.body)).toEqual({ secret: SECRET });
    expect(result.current).toEqual({
      qrUrl: `${SIGNALING_CONFIG.connectUrl}/CODE2`,
      sessionCode: "CODE2",
      sessionSecret: SECRET,
    });
  });

  it("ignores a keep-alive that gets no answer", async () => {
    const s = service();
    s.keepAlive.push("offline");
    const { result } = renderHook(useServerManagement);
    await settle(KEEPALIVE_INTERVAL_MS);
    expect(result.current.sessionCode).toBe("CODE1");
    expect(consoleLines.filter((line) => line.includes("keepalive"))).toEqual([]);
  });
});

it("never writes the session secret to the console", async () => {
  const s = service();
  s.create.push({ status: 429 }, { status: 500 });
  s.keepAlive.push({ status: 404 });
  renderHook(useServerManagement);
  await settle(KEEPALIVE_INTERVAL_MS * 2);
  expect(consoleLines.length).toBeGreaterThan(0);
  expect(consoleLines.filter((line) => line.includes(SECRET))).toEqual([]);
});
