// The product-analytics client and the one gate every event and error report passes: the client
// must be loaded and the user must not be opted out at the moment of sending. Nothing is kept
// for later: a closed gate drops the event.
//
// The client is the bundled build that carries session replay inline and has no script loader,
// and its server-side configuration is supplied here instead of being fetched, so the only
// traffic it ever makes goes to the configured analytics host, and only after consent.
//
// What it sends keeps the consent dialog's promise that the user's own content stays on the
// computer: clicks are captured without the elements' texts and attributes; screen recordings
// mask every text (not only inputs), keep no images, video or canvas, and keep only the
// attributes of layout and state; console lines stay out of recordings, since the interface's
// lines name files and exercises; error reports pass the redaction of analyticsRedaction.ts.
// Events go out one request each instead of in timed batches, so withdrawing consent leaves
// nothing waiting to be sent.
//
// The client is most of the interface's script, and the first screen does not need it, so it is
// a module of its own that the entry loads once the first render has been painted. Until then the
// gate is closed, as it is for good when loading or setting up fails.
import type { PostHog, PostHogConfig, Properties, RemoteConfig } from "posthog-js";
import { buildSettings } from "../config/buildSettings";
import { redactOutgoingEvent, replayAttribute } from "./analyticsRedaction";

export const APP_TYPE = "quorbis-desktop";
/** Elements with this class are left out of session recordings. */
export const NO_CAPTURE_CLASS = "ph-no-capture";
/** Left out of recordings wherever they appear: a thumbnail, a take or a live picture. */
const MEDIA_SELECTOR = "img, picture, video, canvas";
const MASK_EVERY_TEXT = "*";

export interface AnalyticsInitOptions {
  /** The `app_version` super-property. */
  appVersion: string;
  /** Production builds initialise the client whenever a key is configured. */
  production: boolean;
  /** Lets a development build initialise the client too, opted in at once. */
  devTelemetry?: boolean;
  apiKey?: string;
  apiHost?: string;
}

type RemoteConfigPreload = Record<string, { config: Partial<RemoteConfig> }>;

declare global {
  interface Window {
    _POSTHOG_REMOTE_CONFIG?: RemoteConfigPreload;
  }
}

// What the service would otherwise answer from its config endpoint. Features this application
// does not use stay off here as well as in the options, so no answer can switch them on.
function localRemoteConfig(): Partial<RemoteConfig> {
  return {
    supportedCompression: ["gzip-js" as RemoteConfig["supportedCompression"][number]],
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
    errorTracking: { autocaptureExceptions: false },
    logs: { captureConsoleLogs: false },
    sessionRecording: {
      endpoint: "/s/",
      consoleLogRecordingEnabled: false,
      networkPayloadCapture: { recordHeaders: false, recordBody: false },
      masking: {
        maskAllInputs: true,
        maskTextSelector: MASK_EVERY_TEXT,
        blockSelector: `.${NO_CAPTURE_CLASS}, ${MEDIA_SELECTOR}`,
      },
    },
  };
}

function analyticsConfig(
  apiHost: string,
  onLoaded: PostHogConfig["loaded"],
): Partial<PostHogConfig> {
  return {
    api_host: apiHost,
    ui_host: null,
    persistence: "localStorage",
    // The user's earlier choice, kept by the client in the page's storage, decides until the
    // settings are loaded; without one nothing is captured.
    opt_out_capturing_by_default: true,
    opt_out_capturing_persistence_type: "localStorage",
    // The core drives its window over a DevTools pipe, which marks the page as automated; the
    // client's bot filter would then drop every event.
    opt_out_useragent_filter: true,
    capture_pageview: false,
    capture_pageleave: false,
    autocapture: { capture_copied_text: false, capture_value_css_selector_allowlist: [] },
    mask_all_text: true,
    mask_all_element_attributes: true,
    request_batching: false,
    before_send: (event) => (event ? redactOutgoingEvent(event) : event),
    capture_exceptions: false,
    capture_heatmaps: false,
    capture_dead_clicks: false,
    capture_performance: false,
    disable_surveys: true,
    disable_surveys_automatic_display: true,
    disable_product_tours: true,
    disable_conversations: true,
    disable_web_experiments: true,
    disable_external_dependency_loading: true,
    advanced_disable_flags: true,
    advanced_disable_feature_flags: true,
    advanced_disable_toolbar_metrics: true,
    opt_in_site_apps: false,
    disable_session_recording: false,
    enable_recording_console_log: false,
    session_recording: {
      sampleRate: 1,
      maskAllInputs: true,
      maskTextSelector: MASK_EVERY_TEXT,
      maskAttributeFn: replayAttribute,
      blockClass: NO_CAPTURE_CLASS,
      blockSelector: MEDIA_SELECTOR,
      recordHeaders: false,
      recordBody: false,
    },
    loaded: onLoaded,
  };
}

let client: PostHog | null = null;
let startedOptedIn = false;
let loading: Promise<boolean> | null = null;
const loadListeners = new Set<() => void>();

/**
 * Loads and starts the client when a key is configured and the build allows it; resolves with
 * whether it did. Without a key the client is never initialised and the gate stays closed for the
 * whole run. A client that fails to load or to set up leaves the gate closed and is logged once;
 * nothing else in the interface depends on it.
 */
export function initAnalytics(options: AnalyticsInitOptions): Promise<boolean> {
  const apiKey = options.apiKey ?? buildSettings.analyticsKey;
  const apiHost = options.apiHost ?? buildSettings.analyticsHost;
  const devTelemetry = options.devTelemetry ?? false;
  if (!apiKey || !apiHost || typeof window === "undefined") return Promise.resolve(false);
  if (!options.production && !devTelemetry) return Promise.resolve(false);
  loading ??= startClient(apiKey, apiHost, options).catch((error: unknown) => {
    console.error("[POSTHOG] Failed to initialise analytics:", error);
    return false;
  });
  return loading;
}

async function startClient(
  apiKey: string,
  apiHost: string,
  options: AnalyticsInitOptions,
): Promise<boolean> {
  const { default: posthog } = await import("posthog-js/full/no-external");
  window._POSTHOG_REMOTE_CONFIG = {
    ...window._POSTHOG_REMOTE_CONFIG,
    [apiKey]: { config: localRemoteConfig() },
  };

  posthog.init(
    apiKey,
    analyticsConfig(apiHost, (loaded) => {
      loaded.register({
        app_version: options.appVersion,
        app_type: APP_TYPE,
        os_version: navigator.userAgent,
      });
      if (!options.production && options.devTelemetry) {
        loaded.opt_in_capturing();
        console.info("[POSTHOG] Dev telemetry mode: auto opted in");
      }
    }),
  );
  if (posthog.__loaded !== true) return false;
  client = posthog;
  startedOptedIn = !posthog.has_opted_out_capturing();
  for (const listener of loadListeners) listener();
  return true;
}

export function isAnalyticsLoaded(): boolean {
  return client !== null;
}

/** Calls `listener` once the client has loaded; returns the function that stops that. */
export function onAnalyticsLoaded(listener: () => void): () => void {
  loadListeners.add(listener);
  return () => loadListeners.delete(listener);
}

/** The consent gate: loaded, and not opted out right now. */
export function isAnalyticsEnabled(): boolean {
  return client !== null && !client.has_opted_out_capturing();
}

/**
 * Whether the client began this run opted in, by the choice it kept from an earlier run (or the
 * development build's automatic opt-in), before the settings could change it.
 */
export function analyticsStartedOptedIn(): boolean {
  return client !== null && startedOptedIn;
}

/** Sends an event when the gate is open; returns whether it was handed to the client. */
export function captureEvent(event: string, properties?: Properties): boolean {
  if (!client || !isAnalyticsEnabled()) return false;
  client.capture(event, properties);
  return true;
}

/**
 * Reports an exception when the gate is open; returns whether it was handed to the client.
 * Failures inside the client propagate so that the caller can say where the report was lost.
 */
export function captureException(error: unknown, properties?: Properties): boolean {
  if (!client || !isAnalyticsEnabled()) return false;
  client.captureException(error, properties);
  return true;
}

/** Both do nothing before the client is initialised. */
export function optInAnalytics(): void {
  // Opting in again would report a fresh opt-in on every start.
  if (client && !client.has_opted_in_capturing()) client.opt_in_capturing();
}

export function optOutAnalytics(): void {
  client?.opt_out_capturing();
}
