// "app_startup": how long the first paint took, with a sample of the machine's load. Sent only when
// the user had already agreed in an earlier run: the client's kept choice decides, not the
// settings, which may be applied by the time the client has loaded.
import { analyticsStartedOptedIn, captureEvent, isAnalyticsEnabled } from "../lib/analytics";
import { invoke as invokeNative } from "../lib/nativeBridge";
import { pickSample, type SystemPerformance } from "../lib/systemPerformance";

/** `analyticsReady` settles once the client has loaded, or failed to, or was never configured. */
export async function reportStartup(
  startupTime: number,
  analyticsReady: Promise<unknown>,
): Promise<void> {
  const renderTimeMs = Math.round(performance.now() - startupTime);
  await analyticsReady;
  if (!analyticsStartedOptedIn() || !isAnalyticsEnabled()) return;

  let sample: Partial<SystemPerformance> = {};
  try {
    sample = pickSample(await invokeNative("get_system_performance"));
  } catch {
    // The event goes without the figures.
  }
  captureEvent("app_startup", { render_time_ms: renderTimeMs, ...sample });
}

/**
 * On the second animation frame from now, after the first render has been painted, starts what
 * the first screen did not need (`afterFirstPaint`, which settles once the analytics client is
 * ready) and then reports.
 */
export function scheduleStartupReport(
  startupTime: number,
  afterFirstPaint: () => Promise<unknown>,
): void {
  requestAnimationFrame(() => {
    requestAnimationFrame(() => void reportStartup(startupTime, afterFirstPaint()));
  });
}
