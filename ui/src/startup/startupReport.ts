// "app_startup": how long the first paint took, with a sample of the machine's load. Sent only when
// the user has already agreed in an earlier run; the settings are usually not applied this early.
import { captureEvent, isAnalyticsEnabled } from "../lib/analytics";
import { invoke as invokeNative } from "../lib/nativeBridge";
import { pickSample, type SystemPerformance } from "../lib/systemPerformance";

export async function reportStartup(startupTime: number): Promise<void> {
  const renderTimeMs = Math.round(performance.now() - startupTime);
  if (!isAnalyticsEnabled()) return;

  let sample: Partial<SystemPerformance> = {};
  try {
    sample = pickSample(await invokeNative("get_system_performance"));
  } catch {
    // The event goes without the figures.
  }
  captureEvent("app_startup", { render_time_ms: renderTimeMs, ...sample });
}

/** Runs on the second animation frame from now, after the first render has been painted. */
export function scheduleStartupReport(startupTime: number): void {
  requestAnimationFrame(() => {
    requestAnimationFrame(() => void reportStartup(startupTime));
  });
}
