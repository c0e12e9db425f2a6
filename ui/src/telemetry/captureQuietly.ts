// Telemetry is never worth a broken link or take: an analytics client that throws while sending
// costs that one event and nothing else.
import { captureEvent } from "../lib/analytics";

/** Sends through the consent gate; false when the gate held it back or sending failed. */
export function captureQuietly(event: string, properties: Record<string, unknown>): boolean {
  try {
    return captureEvent(event, properties);
  } catch {
    return false;
  }
}
