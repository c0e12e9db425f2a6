import { gunzipSync } from "node:zlib";
import { beforeEach, describe, expect, it, vi } from "vitest";

// The real analytics client, with the page's network replaced: one run of the page, from before
// the client is initialised to after the user has agreed and withdrawn. The client is one
// object per page load, so the steps below share it and run in order. The waits cover the
// recorder's flush interval: anything the client had kept would go out within them.
const network = vi.hoisted(() => {
  const requests: { url: string; body: unknown }[] = [];
  const fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    requests.push({ url: String(input), body: init?.body });
    return new Response('{"status":1}', {
      status: 200,
      headers: { "Content-Type": "application/json" },
    });
  };
  globalThis.fetch = fetch as typeof globalThis.fetch;
  window.fetch = fetch as typeof window.fetch;
  Object.defineProperty(navigator, "sendBeacon", {
    configurable: true,
    value: (url: string, body: unknown) => {
      requests.push({ url, body });
      return true;
    },
  });
  // Any other way out of the page is recorded too, so a request cannot slip past the count.
  class RecordingXhr {
    withCredentials = false;
    private url = "";
    open(_method: string, url: string) {
      this.url = url;
    }
    setRequestHeader() {}
    send(body: unknown) {
      requests.push({ url: this.url, body });
    }
  }
  vi.stubGlobal("XMLHttpRequest", RecordingXhr);
  return { requests };
});

import {
  analyticsStartedOptedIn,
  captureEvent,
  captureException,
  initAnalytics,
  isAnalyticsEnabled,
  isAnalyticsLoaded,
  optInAnalytics,
  optOutAnalytics,
} from "../../../src/lib/analytics";
import { getLogger } from "../../../src/lib/logger";
import { WAIT } from "../waits";

const HOST = "http://127.0.0.1:17350";
const KEY = "phc_unit_test_key";

// Batches go out as text, or gzipped in a buffer or blob.
async function bodyText(body: unknown): Promise<string> {
  if (typeof body === "string") return body;
  let bytes: Buffer | undefined;
  if (body instanceof Blob) bytes = Buffer.from(await body.arrayBuffer());
  else if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
    bytes = Buffer.from(body instanceof ArrayBuffer ? body : body.buffer);
  }
  if (!bytes) return JSON.stringify(body ?? null);
  return bytes[0] === 0x1f && bytes[1] === 0x8b
    ? gunzipSync(bytes).toString("utf8")
    : bytes.toString("utf8");
}

async function sentEvents(): Promise<string[]> {
  const names: string[] = [];
  for (const request of network.requests) {
    const text = await bodyText(request.body);
    for (const match of text.matchAll(/"event":"([^"]+)"/g)) names.push(match[1]!);
  }
  return names;
}

const logger = getLogger("UNIT_TEST");
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("the consent gate", () => {
  it("is closed before the client is initialised, and nothing is kept for later", () => {
    expect(isAnalyticsLoaded()).toBe(false);
    expect(captureEvent("before_init")).toBe(false);
    expect(captureException(new Error("before_init_error"))).toBe(false);
    logger.error("before init", { error: new Error("before_init_logged") });
    optInAnalytics();
    expect(isAnalyticsEnabled()).toBe(false);
  });

  it.each([
    ["without a project key", { production: true, apiKey: "", apiHost: HOST }],
    ["without an endpoint", { production: true, apiKey: KEY, apiHost: "" }],
    [
      "in a development build without the telemetry flag",
      { production: false, apiKey: KEY, apiHost: HOST },
    ],
  ])("the client is never initialised %s", async (_case, options) => {
    expect(await initAnalytics({ appVersion: "1.4.46", ...options })).toBe(false);
    expect(isAnalyticsLoaded()).toBe(false);
  });

  it("stays closed once loaded while the user has not agreed", async () => {
    expect(
      await initAnalytics({ appVersion: "1.4.46", production: true, apiKey: KEY, apiHost: HOST }),
    ).toBe(true);
    expect(isAnalyticsLoaded()).toBe(true);
    expect(analyticsStartedOptedIn()).toBe(false);
    expect(isAnalyticsEnabled()).toBe(false);
    expect(captureEvent("while_opted_out")).toBe(false);
    logger.error("while opted out", { error: new Error("while_opted_out_logged") });
    await new Promise((resolve) => setTimeout(resolve, 3_500));
    expect(network.requests).toEqual([]);
  });

  it("opens on opt-in and sends only what came after", async () => {
    optInAnalytics();
    expect(isAnalyticsEnabled()).toBe(true);
    expect(captureEvent("after_consent", { camera_count: 2 })).toBe(true);
    logger.error("after consent", { error: new Error("after_consent_logged"), apiKey: "k" });

    await vi.waitFor(async () => expect(await sentEvents()).toContain("$exception"), WAIT);
    const events = await sentEvents();
    expect(events).toEqual(expect.arrayContaining(["$opt_in", "after_consent", "$exception"]));
    expect(events.filter((name) => /before_init|while_opted_out/.test(name))).toEqual([]);
    const texts = await Promise.all(network.requests.map((request) => bodyText(request.body)));
    expect(texts.join("\n")).not.toMatch(/before_init|while_opted_out|"apiKey"/);
    for (const request of network.requests) expect(request.url.startsWith(`${HOST}/`)).toBe(true);
  });

  it("sends an error report without the file its message names", async () => {
    const refusal = 'Invalid file name "heronmarker/take.webm": the name holds a path separator';
    logger.error(`Native command 'get_video_path' failed: ${refusal}`, {
      error: new Error(refusal),
      command: "get_video_path",
      filename: "heronmarker/take.webm",
    });
    let texts: string[] = [];
    await vi.waitFor(
      async () => {
        texts = await Promise.all(network.requests.map((request) => bodyText(request.body)));
        expect(texts.join("\n")).toContain("get_video_path");
      },
      WAIT,
    );
    expect(texts.join("\n")).not.toContain("heronmarker");
    expect(texts.join("\n")).toContain('Invalid file name \\"[redacted]\\"');
  });

  it("closes again on opt-out", async () => {
    optOutAnalytics();
    expect(isAnalyticsEnabled()).toBe(false);
    expect(captureEvent("after_opt_out")).toBe(false);
    logger.error("after opt-out", { error: new Error("after_opt_out_logged") });
    await new Promise((resolve) => setTimeout(resolve, 3_500));
    // A request sent before the opt-out may still be on its way; nothing taken after it is.
    const texts = await Promise.all(network.requests.map((request) => bodyText(request.body)));
    expect(texts.join("\n")).not.toMatch(/after_opt_out/);
  });
});
