// Connection and recording telemetry end to end: the real bundle in the headless core, the
// signaling stand-in, a phone painting a picture, and the analytics stand-in recording whatever the
// client sends. The desktop's page runs on Playwright's clock, which flows as usual until the test
// moves it on: half a minute of streaming then takes no half minute. Every getStats call the
// page makes is recorded with the place in the bundle it came from, so the overlay's sampling can
// be told from the telemetry's.
import { networkInterfaces } from "node:os";
import { setTimeout as hold } from "node:timers/promises";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sentEvents, startMappedSink, type MappedSink } from "./analyticsSink";
import { chooseWithKey, WAIT_MS } from "./harness";
import {
  liveCanvas,
  readQrCode,
  recorderReady,
  startLiveRig,
  waitForFrames,
  type LiveRig,
  type Phone,
} from "./liveSession";
import { addExercise, prepareSettings, sqlSelect } from "./takes";

const TEST_TIMEOUT_MS = 600_000;
// A phone that closes its page says nothing: the desktop learns of it when the link's
// connectivity checks give up, which Chromium takes up to half a minute to do.
const LEAVE_TIMEOUT_MS = 30_000 + WAIT_MS;
const PHONE_QUERY = "autostart&camera=canvas&size=640x360&color=3366ff";
const POLL_MS = 5_000;
const SNAPSHOT_MS = 30_000;

// Distinctive words, so that a find means a leak and not a coincidence.
const EXERCISE = { id: "kestrelmarker-lunge", name: "Kestrelmarker Lunge" };
const COMMENT = "Ospreymarker: the left knee still drifts inward";

// What each event may carry besides the client's own properties ("$…" and the few it registers
// for every event): the figures the live view's telemetry is defined with, none of them an
// address, a name or a session code.
const SYSTEM = [
  "cpu_percent",
  "memory_percent",
  "memory_used_mb",
  "memory_total_mb",
  "app_cpu_percent",
  "app_memory_mb",
];
const EVENT_PROPERTIES: Record<string, string[]> = {
  webrtc_quality_snapshot: [
    ...["session_id", "camera_id", "camera_count", "snapshot_index", "elapsed_seconds"],
    ...["avg_fps", "min_fps", "avg_bitrate_mbps", "resolution_width", "resolution_height"],
    ...["resolution_changes", "codec", "avg_rtt_ms", "max_rtt_ms", "avg_jitter_ms"],
    ...["packet_loss_rate", "frames_dropped_delta", "freeze_count_delta"],
    ...["freeze_duration_delta_ms", "nack_count_delta", "pli_count_delta", "connection_type"],
    ...["protocol", "network_type", ...SYSTEM],
  ],
  webrtc_quality_degraded: [
    ...["session_id", "camera_id", "elapsed_seconds", "trigger", "fps", "bitrate_mbps"],
    ...["rtt_ms", "packet_loss_rate", "freeze_count_delta", "connection_type", "network_type"],
  ],
  webrtc_session_summary: [
    ...["session_id", "camera_id", "duration_seconds", "camera_count_max", "avg_fps", "min_fps"],
    ...["avg_bitrate_mbps", "max_bitrate_mbps", "codec", "resolution_start", "resolution_end"],
    ...["resolution_changes_total", "avg_rtt_ms", "max_rtt_ms", "p95_rtt_ms", "avg_jitter_ms"],
    ...["avg_packet_loss_rate", "max_packet_loss_rate", "frames_dropped_total"],
    ...["freeze_count_total", "freeze_duration_total_ms", "nack_count_total", "pli_count_total"],
    ...["connection_type", "protocol", "network_type", "quality_rating", "snapshots_count"],
    ...["connection_time_ms", "disconnect_reason"],
  ],
  recording_performance_snapshot: [
    ...["elapsed_seconds", "snapshot_index", "phase", ...SYSTEM, "ui_fps", "ui_dropped_frames"],
    ...["ui_max_gap_ms", "enc_fps", "enc_frames_produced", "enc_frames_encoded"],
    ...["enc_frames_dropped", "enc_queue_max", "enc_avg_encode_ms"],
  ],
};
const CLIENT_PROPERTIES = new Set(["token", "distinct_id", "app_version", "app_type", "os_version"]);
const IP_ADDRESS = /\b(?:\d{1,3}\.){3}\d{1,3}\b|\b[0-9a-f]{1,4}(?::[0-9a-f]{0,4}){2,7}\b/i;

interface GetStatsCall {
  site: string;
}

// The page's clock, and a record of each getStats call: the frame that called it.
async function prepareDesktop(context: BrowserContext) {
  await context.clock.install();
  await context.addInitScript(() => {
    const calls: { site: string }[] = [];
    (window as unknown as { __getStatsCalls: typeof calls }).__getStatsCalls = calls;
    const original = RTCPeerConnection.prototype.getStats;
    RTCPeerConnection.prototype.getStats = function (this: RTCPeerConnection, ...args: never[]) {
      const site = (new Error().stack ?? "").split("\n")[2]?.trim() ?? "";
      calls.push({ site });
      return (original as (...rest: never[]) => Promise<RTCStatsReport>).apply(this, args);
    } as typeof original;
  });
}

const getStatsCalls = (desktop: Page) =>
  desktop.evaluate(() => (window as unknown as { __getStatsCalls: GetStatsCall[] }).__getStatsCalls);

const overlay = (desktop: Page) => desktop.getByRole("region", { name: "Stats for Nerds" });

/** The text of the row `label` in the overlay's panel `panel`, or null while there is none. */
async function overlayRow(desktop: Page, panel: string, label: string): Promise<string | null> {
  const region = overlay(desktop).getByRole("region", { name: panel, exact: true });
  if ((await region.count()) === 0) return null;
  return region
    .evaluate((section, wanted) => {
      const term = [...section.querySelectorAll("dt")].find((dt) => dt.textContent === wanted);
      return term?.nextElementSibling?.textContent ?? null;
    }, label)
    .catch(() => null);
}

const packetsReceived = async (desktop: Page) => {
  const text = await overlayRow(desktop, "Camera 1", "Packets");
  return text === null ? -1 : Number(text.split(" ")[0]!.replaceAll(",", ""));
};

/**
 * Pairs a phone, waits for its moving picture and for the recorder made for it. The recorder's
 * set-up runs against a time limit on the page's clock: a jump of that clock while it still runs
 * would end it as failed, so no test moves the clock before this.
 */
async function pairPhone(rig: LiveRig): Promise<Phone> {
  const since = rig.app.console.length;
  const code = rig.desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg");
  await code.waitFor({ state: "visible", timeout: WAIT_MS });
  const url = await readQrCode(rig.desktop, code);
  expect(url).toMatch(/\/connect\/[^/]+$/);
  const phone = await rig.openPhone(url!, PHONE_QUERY);
  await liveCanvas(rig.desktop).waitFor({ state: "visible", timeout: WAIT_MS });
  await waitForFrames(rig.desktop, "Camera 1", 5);
  await recorderReady(rig, since);
  return phone;
}

/** Records a take of `seconds`, files it under the first exercise, and waits for the review page. */
async function recordAndFile(rig: LiveRig, seconds: number, duringTake?: () => Promise<void>) {
  const { desktop } = rig;
  await desktop.keyboard.press(" ");
  await desktop.getByRole("timer", { name: "Recording time" }).waitFor({ timeout: WAIT_MS });
  await duringTake?.();
  await hold(seconds * 1000);
  await desktop.keyboard.press(" ");
  await chooseWithKey(desktop, "1");
  await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
  // The review page takes its keys once the take is shown.
  await desktop.waitForSelector('[data-testid="preview-video"].opacity-100', { timeout: WAIT_MS });
}

async function backToLiveView(rig: LiveRig) {
  const since = rig.app.console.length;
  await rig.desktop.keyboard.press("Escape");
  await rig.desktop.waitForURL(`${rig.core.origin}/`, { timeout: WAIT_MS });
  await waitForFrames(rig.desktop, "Camera 1", 5);
  await recorderReady(rig, since);
}

/** The pairing session's code and secret, as the stand-in saw them. */
function pairingSecrets(rig: LiveRig) {
  const code = rig.signaling.control.sessions()[0]?.code ?? "";
  const auth = rig.signaling.control
    .requests()
    .find((entry) => entry.path.endsWith("/broadcasting/auth") && entry.status === 200);
  const secret = String((auth?.body as { session_secret?: unknown } | undefined)?.session_secret ?? "");
  expect(code.length).toBeGreaterThan(4);
  expect(secret.length).toBeGreaterThan(16);
  return { code, secret };
}

function machineAddresses(): string[] {
  return Object.values(networkInterfaces())
    .flatMap((entries) => entries ?? [])
    .filter((entry) => !entry.internal)
    .map((entry) => entry.address);
}

describe("with analytics consent", { timeout: TEST_TIMEOUT_MS }, () => {
  let sink: MappedSink;
  let rig: LiveRig;
  let desktop: Page;
  let phone: Phone;
  let cameraId: string;
  const shownAddresses = new Set<string>();
  let telemetrySites: Set<string>;

  const events = (name: string) =>
    sentEvents(sink.requests()).filter((event) => event.event === name);

  beforeAll(async () => {
    sink = await startMappedSink();
    rig = await startLiveRig({ hostRules: [sink.rule], prepareDesktop });
    desktop = rig.desktop;
    await prepareSettings(desktop, { telemetryEnabled: true, frameRate: 30, recordingResolution: "540p" });
    await addExercise(desktop, EXERCISE.id, EXERCISE.name, 0);
    await desktop.reload();
  }, TEST_TIMEOUT_MS);

  afterAll(async () => {
    await rig?.dispose();
    await sink?.close();
  });

  it("F12 shows the overlay with the streaming phone's packets and resolution", async () => {
    await expect
      .poll(() => sentEvents(sink.requests()).map((event) => event.event), { timeout: WAIT_MS })
      .toContain("$opt_in");
    phone = await pairPhone(rig);
    cameraId = await phone.page.evaluate(() => (window as any).__phone.cameraId as string);
    // The telemetry reads statistics on its own; where it does so is learnt before the overlay opens.
    await desktop.clock.runFor(POLL_MS);
    await expect.poll(async () => (await getStatsCalls(desktop)).length).toBeGreaterThan(0);
    telemetrySites = new Set((await getStatsCalls(desktop)).map((call) => call.site));
    expect(await overlay(desktop).count()).toBe(0);

    await desktop.keyboard.press("F12");
    await overlay(desktop).waitFor({ timeout: WAIT_MS });
    expect(await overlay(desktop).getAttribute("class")).toContain("ph-no-capture");
    await expect.poll(() => packetsReceived(desktop), { timeout: WAIT_MS }).toBeGreaterThan(0);
    const first = await packetsReceived(desktop);
    await expect.poll(() => packetsReceived(desktop), { timeout: WAIT_MS }).toBeGreaterThan(first);

    const applied = await phone.page.evaluate(
      () => (window as any).__phone.applied as { width: number; height: number },
    );
    await expect
      .poll(() => overlayRow(desktop, "Camera 1", "Resolution"), { timeout: WAIT_MS })
      .toBe(`${applied.width}x${applied.height}`);
    expect(await overlayRow(desktop, "Recording", "Status")).toBe("idle");

    for (const row of ["Local", "Remote"]) {
      const endpoint = await overlayRow(desktop, "Camera 1", row);
      if (endpoint) shownAddresses.add(endpoint.slice(0, endpoint.lastIndexOf(":")));
    }
    expect(shownAddresses.size).toBeGreaterThan(0);
  });

  it("sends a quality snapshot after 30 s of streaming", async () => {
    await desktop.clock.fastForward(SNAPSHOT_MS);
    // The poll after the jump is due within one interval.
    await desktop.clock.runFor(POLL_MS);
    await expect
      .poll(() => events("webrtc_quality_snapshot").map((event) => event.properties?.camera_id), {
        timeout: WAIT_MS,
      })
      .toContain(cameraId);
    const snapshot = events("webrtc_quality_snapshot")[0]!.properties!;
    expect(snapshot).toMatchObject({ snapshot_index: 0, camera_count: 1, codec: expect.any(String) });
    expect(Number(snapshot.elapsed_seconds)).toBeGreaterThanOrEqual(30);
    expect(["direct", "nat_stun", "relay_turn", "unknown"]).toContain(snapshot.connection_type);
  });

  it("says RECORDING during a take, which is filed and commented", async () => {
    await recordAndFile(rig, 3, async () => {
      await expect
        .poll(() => overlayRow(desktop, "Recording", "Status"), { timeout: WAIT_MS })
        .toBe("RECORDING");
    });
    await expect
      .poll(() => events("recording_performance_snapshot").length, { timeout: WAIT_MS })
      .toBeGreaterThan(0);

    await desktop.keyboard.press("m");
    const field = desktop.getByRole("textbox", { name: "Comment" });
    await field.fill(COMMENT);
    await field.press("Control+Enter");
    await desktop.getByRole("dialog").waitFor({ state: "detached" });
    await expect.poll(() => desktop.getByTestId("preview-comment").textContent()).toBe(COMMENT);
    await backToLiveView(rig);
    // Leaving the live view ended the camera's session.
    await expect
      .poll(() => events("webrtc_session_summary").map((event) => event.properties?.disconnect_reason))
      .toContain("unmount");
  });

  it("F12 closes the overlay, and its sampling stops", async () => {
    // The flag was stored: the overlay is back with the live view.
    await overlay(desktop).waitFor({ timeout: WAIT_MS });
    const overlayCalls = async () =>
      (await getStatsCalls(desktop)).filter((call) => !telemetrySites.has(call.site)).length;
    await expect.poll(overlayCalls).toBeGreaterThan(0);

    await desktop.keyboard.press("F12");
    await overlay(desktop).waitFor({ state: "detached", timeout: WAIT_MS });
    const before = await overlayCalls();
    const allBefore = (await getStatsCalls(desktop)).length;
    await desktop.clock.runFor(3 * POLL_MS);
    // The telemetry's own poll goes on.
    await expect.poll(async () => (await getStatsCalls(desktop)).length).toBeGreaterThan(allBefore);
    expect(await overlayCalls()).toBe(before);
  });

  it("sends the session summary when the phone leaves", async () => {
    const before = events("webrtc_session_summary").length;
    await phone.close();
    await expect
      .poll(() => events("webrtc_session_summary").length, { timeout: LEAVE_TIMEOUT_MS })
      .toBeGreaterThan(before);
    const summary = events("webrtc_session_summary").at(-1)!.properties!;
    expect(summary.camera_id).toBe(cameraId);
    expect(summary.disconnect_reason).not.toBe("unmount");
    expect(["excellent", "good", "fair", "poor"]).toContain(summary.quality_rating);
  }, LEAVE_TIMEOUT_MS + WAIT_MS);

  it("sent nothing that names the take, the exercise, the comment, the session or an address", async () => {
    const [take] = await sqlSelect<{ filename: string }>(desktop, "SELECT filename FROM videos");
    expect(take?.filename).toContain(EXERCISE.id);
    const { code, secret } = pairingSecrets(rig);
    const text = JSON.stringify(sink.requests()).toLowerCase();
    // The client's own page properties and the request headers hold the app's loopback origin,
    // the same on every machine; any other address would be the user's.
    const addresses = [...shownAddresses, ...machineAddresses()].filter(
      (address) => address !== "" && address !== "127.0.0.1" && address !== "::1",
    );
    const leaks = [
      "kestrelmarker",
      "ospreymarker",
      take!.filename.toLowerCase(),
      code.toLowerCase(),
      secret.toLowerCase(),
      ...addresses.map((address) => address.toLowerCase()),
    ];
    expect(leaks.filter((leak) => text.includes(leak))).toEqual([]);

    // Every property of these events is one they are defined with, and none holds an address.
    for (const [name, allowed] of Object.entries(EVENT_PROPERTIES)) {
      for (const event of events(name)) {
        const own = Object.entries(event.properties ?? {}).filter(
          ([key]) => !key.startsWith("$") && !CLIENT_PROPERTIES.has(key),
        );
        for (const [key, value] of own) {
          expect(allowed, `${name}.${key}`).toContain(key);
          expect(String(value), `${name}.${key}`).not.toMatch(IP_ADDRESS);
        }
      }
    }
  });
});

describe("without analytics consent", { timeout: TEST_TIMEOUT_MS }, () => {
  let sink: MappedSink;
  let rig: LiveRig;

  beforeAll(async () => {
    sink = await startMappedSink();
    rig = await startLiveRig({ hostRules: [sink.rule], prepareDesktop });
    // The recorder as in the consented run: this test is about what reaches the sink, and a fixed
    // size sets up at once, where "auto" first measures the encoder at each size against the
    // set-up's time limit, the slowest set-up on a loaded machine.
    await prepareSettings(rig.desktop, { telemetryEnabled: false, frameRate: 30, recordingResolution: "540p" });
    await addExercise(rig.desktop, EXERCISE.id, EXERCISE.name, 0);
    await rig.desktop.reload();
  }, TEST_TIMEOUT_MS);

  afterAll(async () => {
    await rig?.dispose();
    await sink?.close();
  });

  it("the analytics stand-in receives nothing from a paired, streaming, recording session", async () => {
    const { desktop } = rig;
    await pairPhone(rig);
    await desktop.keyboard.press("F12");
    await overlay(desktop).waitFor({ timeout: WAIT_MS });
    await expect.poll(() => packetsReceived(desktop), { timeout: WAIT_MS }).toBeGreaterThan(0);
    await desktop.clock.fastForward(SNAPSHOT_MS);
    await desktop.clock.runFor(POLL_MS);
    await recordAndFile(rig, 3);
    await backToLiveView(rig);
    await desktop.clock.runFor(POLL_MS);
    expect(sink.requests()).toEqual([]);
  });
});
