// The signaling service's session API: create a pairing session (waiting out rate limits) and
// keep it alive. The session secret goes only into request bodies, never into a log line.
import { SIGNALING_CONFIG } from "../../config/signalingConfig";
import { isValidSessionCode } from "./protocol";

export const KEEPALIVE_INTERVAL_MS = 600_000;
export const MAX_RETRIES = 3;
export const INITIAL_RETRY_DELAY_MS = 2_000;

export interface SessionData {
  code: string;
  secret: string;
  websocket_url?: string;
}

const JSON_HEADERS = { "Content-Type": "application/json", Accept: "application/json" };

/**
 * The wait before the next attempt after a 429, in milliseconds: the header's leading digits as
 * seconds when it has any, else the doubling back-off. An HTTP-date holds no leading digits of
 * its own ("Wed, 21 Oct ..."), so it falls back to the back-off.
 */
export function retryDelayMs(retryAfter: string | null, attempt: number): number {
  const digits = retryAfter?.trim().match(/^\d+/);
  if (digits) return Number(digits[0]) * 1000;
  return INITIAL_RETRY_DELAY_MS * 2 ** attempt;
}

function checkSession(body: unknown): SessionData {
  const record = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
  if (!isValidSessionCode(record.code)) {
    throw new Error("Failed to create session: the service sent an invalid session code");
  }
  if (typeof record.secret !== "string" || record.secret === "") {
    throw new Error("Failed to create session: the service sent no session secret");
  }
  return { code: record.code, secret: record.secret };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function createWithRetries(): Promise<SessionData> {
  for (let attempt = 0; ; attempt++) {
    const response = await fetch(`${SIGNALING_CONFIG.apiUrl}/sessions`, {
      method: "POST",
      headers: JSON_HEADERS,
      body: "{}",
    });
    if (response.status === 429 && attempt < MAX_RETRIES) {
      const wait = retryDelayMs(response.headers.get("Retry-After"), attempt);
      console.log(`[SESSION] Rate limited, retrying in ${wait}ms (attempt ${attempt + 1}/3)`);
      await sleep(wait);
      continue;
    }
    if (!response.ok) throw new Error(`Failed to create session: ${response.status}`);
    return checkSession(await response.json());
  }
}

let pendingSessionRequest: Promise<SessionData> | null = null;

/** One request in flight at a time: every caller meanwhile shares its outcome. */
export function requestSession(): Promise<SessionData> {
  if (!pendingSessionRequest) {
    pendingSessionRequest = createWithRetries().finally(() => {
      pendingSessionRequest = null;
    });
  }
  return pendingSessionRequest;
}

/** Resolves with the answer's status; rejects only when no answer came. */
export async function sendKeepAlive(code: string, secret: string): Promise<number> {
  const response = await fetch(
    `${SIGNALING_CONFIG.apiUrl}/sessions/${code}/keepalive`,
    { method: "POST", headers: JSON_HEADERS, body: JSON.stringify({ secret }) },
  );
  return response.status;
}
