// Consent end to end: the real core, the real bundle with its analytics client, and the local
// stand-in for the analytics service at the host the build is configured with. Every request the
// page makes is recorded, so a request to any third host fails the test, not only one to the sink.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  BUILD_ANALYTICS_KEY as ANALYTICS_KEY,
  BUILD_ANALYTICS_ORIGIN as SINK_ORIGIN,
  eventNames,
  sentEvents,
  startMappedSink,
  type MappedSink,
  type SinkRequest,
} from "./analyticsSink";
import {
  invokeInPage,
  openApp,
  openContext,
  startHeadless,
  type HeadlessCore,
  type OpenedApp,
} from "./harness";

const SETTINGS_FILE = fileURLToPath(
  new URL("../../../native/manifest/build_settings.json", import.meta.url),
);
// The pairing session's service is the other outside party the build names; the app asks it for a
// session at every start, consent or not, since that carries no usage data.
const SIGNALING_ORIGIN = new URL(
  (JSON.parse(readFileSync(SETTINGS_FILE, "utf8")) as { signalingOrigin: string }).signalingOrigin,
).origin;
// Longer than the recorder's flush interval, so anything the client meant to send would be out.
// Only absences are waited for this way: what must arrive is polled for.
const SETTLE_MS = 4_500;

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("analytics consent", () => {
  let sink: MappedSink;
  let core: HeadlessCore;
  let app: OpenedApp;
  let context: BrowserContext;
  let page: Page;
  const pageRequests: string[] = [];

  const reload = async () => {
    await page.reload();
    await page.waitForSelector("#root > *", { state: "attached" });
  };

  beforeAll(async () => {
    sink = await startMappedSink();
    core = await startHeadless();
    app = await openApp(core, { browserArgs: [`--host-resolver-rules=${sink.rule}`] });
    // A context of our own, so that its very first request is already on record.
    context = await openContext(app.browser);
    context.on("request", (request) => pageRequests.push(request.url()));
    page = await context.newPage();
    page.on("websocket", (socket) => pageRequests.push(socket.url()));
    await page.goto(core.address);
    await page.waitForSelector("#root > *", { state: "attached" });
  });

  afterAll(async () => {
    await context?.close();
    await app?.close();
    await core?.dispose();
    await sink?.close();
  });

  const foreignRequests = () =>
    pageRequests.filter((url) => {
      const origin = new URL(url).origin.replace(/^ws/, "http");
      return origin !== core.origin && origin !== SINK_ORIGIN && origin !== SIGNALING_ORIGIN;
    });

  it("sends nothing before the user agrees", async () => {
    // The client is running, so its silence means something.
    await expect
      .poll(() =>
        page.evaluate(
          (key) => Object.keys(localStorage).some((name) => name.includes(key)),
          ANALYTICS_KEY,
        ),
      )
      .toBe(true);
    await pause(SETTLE_MS);
    expect(sink.requests()).toEqual([]);
    expect(pageRequests.filter((url) => url.startsWith(SINK_ORIGIN))).toEqual([]);
    expect(foreignRequests()).toEqual([]);
  });

  it("after agreeing, reports reach the sink and no other host", async () => {
    // What the consent dialog writes, then a start that loads it: the settings provider opts in.
    expect(
      await invokeInPage(page, "update_setting", { key: "telemetryEnabled", value: true }),
    ).toEqual({
      ok: true,
      value: null,
    });
    await reload();
    await expect.poll(async () => eventNames(sink.requests())).toContain("$opt_in");
    // This start still began opted out, so its start-up report was not sent.
    expect(eventNames(sink.requests())).not.toContain("app_startup");
    // The recorder holds its snapshots back until the person at the screen does something.
    for (const [x, y] of [
      [40, 40],
      [200, 160],
      [320, 240],
    ] as const) {
      await page.mouse.move(x, y, { steps: 4 });
    }
    await expect.poll(async () => sink.requests().map((request) => request.path)).toContain("/s/");
    for (const request of sink.requests()) expect(request.origin).toBe(core.origin);
    expect(foreignRequests()).toEqual([]);
  });

  it("a start with the choice already stored reports itself", async () => {
    sink.reset();
    await reload();
    await expect.poll(async () => eventNames(sink.requests())).toContain("app_startup");
    expect(foreignRequests()).toEqual([]);
  });

  it("withdrawing consent stops everything from the next start on", async () => {
    expect(
      await invokeInPage(page, "update_setting", { key: "telemetryEnabled", value: false }),
    ).toEqual({
      ok: true,
      value: null,
    });
    await reload();
    // The page that agreed hands over what it still held as it unloads, and on a busy machine that
    // may arrive late, after the next start has begun: only a batch of events each captured
    // before that page was gone is no part of what the next starts send. It was gone once the new
    // document was parsed, before the interface's scripts ran.
    const agreedPageGone = await page.evaluate(() => {
      const [load] = performance.getEntriesByType("navigation") as PerformanceNavigationTiming[];
      return performance.timeOrigin + load!.domInteractive;
    });
    const fromTheAgreedPage = (request: SinkRequest) => {
      const events = sentEvents([request]);
      return (
        events.length > 0 &&
        events.every((event) => Date.parse(String(event.timestamp)) <= agreedPageGone)
      );
    };
    await pause(SETTLE_MS);
    const before = sink.requests().length;
    await reload();
    await pause(SETTLE_MS);
    expect(sink.requests().slice(before).filter((request) => !fromTheAgreedPage(request))).toEqual(
      [],
    );
    expect(foreignRequests()).toEqual([]);
  });
});
