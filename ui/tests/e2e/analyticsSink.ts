// The analytics stand-in for a test file: its own sink on a free port, reached by the browser at
// the analytics host the build names (a host-resolver rule), so test files and other runs on the
// machine never share one.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import {
  startSink,
  type AnalyticsSink,
  type SinkRequest,
} from "../../../testing/analytics-sink/server.mjs";

export type { SinkRequest };

const SETTINGS_FILE = fileURLToPath(
  new URL("../../../native/manifest/build_settings.json", import.meta.url),
);
const BUILD = JSON.parse(readFileSync(SETTINGS_FILE, "utf8")) as {
  analyticsHost: string;
  analyticsKey: string;
};
export const BUILD_ANALYTICS_ORIGIN = new URL(BUILD.analyticsHost).origin;
export const BUILD_ANALYTICS_KEY = BUILD.analyticsKey;

export interface MappedSink extends AnalyticsSink {
  /** The host-resolver rule that sends the build's analytics host to this sink. */
  rule: string;
}

export async function startMappedSink(): Promise<MappedSink> {
  const sink = await startSink({ port: 0 });
  const build = new URL(BUILD_ANALYTICS_ORIGIN);
  return { ...sink, rule: `MAP ${build.host} ${new URL(sink.origin).host}` };
}

interface SentEvent {
  event?: unknown;
  timestamp?: unknown;
  properties?: Record<string, unknown>;
}

/** Every event the sink received, one request holding one event or a batch of them. */
export function sentEvents(requests: readonly SinkRequest[]): SentEvent[] {
  return requests.flatMap((request) => {
    const body = request.body as { batch?: unknown[] } | unknown[] | null;
    const events = Array.isArray(body) ? body : Array.isArray(body?.batch) ? body.batch : [body];
    return events.filter(
      (event): event is SentEvent => typeof event === "object" && event !== null,
    );
  });
}

export const eventNames = (requests: readonly SinkRequest[]) =>
  sentEvents(requests).map((event) => String(event.event));
