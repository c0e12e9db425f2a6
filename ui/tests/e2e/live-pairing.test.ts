// Pairing end to end: the real bundle in the headless core, the signaling stand-in, and phones
// as further pages of the same browser, each with Chromium's fake camera.
import type { BrowserContext, Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import {
  BUILD_SIGNALING_ORIGIN,
  cameraLabels,
  liveCanvasPixel,
  readQrCode,
  showPairingCode,
  startLiveRig,
  waitForFrames,
  type LiveRig,
} from "./liveSession";
import { standInPusherOptions } from "./standInPusher";
import { WAIT_MS } from "./waits";

let rig: LiveRig | undefined;
afterEach(async () => {
  await rig?.dispose();
  rig = undefined;
});

// A phone that closes its page says nothing: the desktop learns of it when the link's
// connectivity checks give up, which Chromium takes up to half a minute to do.
const LEAVE_TIMEOUT_MS = 30_000 + WAIT_MS;
// Two or three browser pages streaming video on a busy two-core machine: a generous budget, so
// that only a pairing that never completes fails.
const TEST_TIMEOUT_MS = 600_000;
const pairingUrl = (code: string | undefined) => `${BUILD_SIGNALING_ORIGIN.origin}/connect/${code}`;

function consoleLine(page: Page, pattern: RegExp) {
  return page.waitForEvent("console", {
    predicate: (message) => pattern.test(message.text()),
    timeout: WAIT_MS,
  });
}

describe("pairing phones", { timeout: TEST_TIMEOUT_MS }, () => {
  it("pairs phones from the QR code, shows their frames and renumbers when one leaves", async () => {
    rig = await startLiveRig();
    const { desktop } = rig;
    const url = await readQrCode(desktop, await showPairingCode(desktop));
    const sessions = rig.signaling.control.sessions();
    expect(sessions).toHaveLength(1);
    expect(url).toBe(pairingUrl(sessions[0]?.code));
    await desktop.keyboard.press("Escape");

    const first = await rig.openPhone(url!, "autostart");
    await waitForFrames(desktop, "Camera 1", 10);
    await rig.openPhone(url!, "autostart&camera=canvas&color=00ff00");
    await waitForFrames(desktop, "Camera 2", 10);
    expect(await cameraLabels(desktop)).toEqual(["Camera 1", "Camera 2"]);

    // The library's header shows the live dot; back on the live view the pictures still move.
    await desktop.keyboard.press("l");
    await expect.poll(() => desktop.getByRole("status", { name: "Camera connected" }).count()).toBe(1);
    await desktop.keyboard.press("Escape");
    await waitForFrames(desktop, "Camera 1", 10);
    await waitForFrames(desktop, "Camera 2", 10);

    // The second phone, renumbered, is the one left: its picture is the green canvas.
    await first.close();
    await desktop.waitForFunction(
      () => document.querySelector('canvas[role="img"]')?.getAttribute("aria-label") === "Live view: Camera 1",
      undefined,
      { timeout: LEAVE_TIMEOUT_MS },
    );
    await waitForFrames(desktop, "Camera 1", 10);
    const { r, g, b } = await liveCanvasPixel(desktop, 0.05, 0.1);
    expect(g).toBeGreaterThan(180);
    expect(Math.max(r, b)).toBeLessThan(80);
  });

  it("lets no member speak for a camera id another member paired with", async () => {
    rig = await startLiveRig();
    const { desktop } = rig;
    const url = await readQrCode(desktop, await showPairingCode(desktop));
    await desktop.keyboard.press("Escape");
    const phone = await rig.openPhone(url!, "autostart&camera=canvas");
    await waitForFrames(desktop, "Camera 1", 5);
    const victim = await phone.page.evaluate(() => (window as any).__phone.cameraId as string);
    const answersBefore = await phone.page.evaluate(() => (window as any).__phone.answers as number);
    const sentBefore = rig.app.console.filter((line) => line.includes("[WEBRTC] Sent")).length;

    // A second phone page announcing the same id, and a raw member forging the rest.
    const ignoredReady = consoleLine(desktop, new RegExp(`Ignored camera-ready for ${victim}`));
    const ignoredOffer = consoleLine(desktop, new RegExp(`Ignored offer for ${victim}`));
    const ignoredCandidate = consoleLine(desktop, new RegExp(`Ignored ice-candidate for ${victim}`));
    const intruder = await rig.openPhone(url!, `autostart&camera=canvas&cameraId=${victim}`);
    await ignoredReady;
    const member = { role: "phone", client_id: "forger" } as const;
    const forger = standInPusherOptions(intruder.page.url(), member);
    await intruder.page.evaluate(async ({ cameraId, options }) => {
      const body = document.body;
      const pusher = new (window as any).Pusher(body.dataset.key, options);
      const channel = pusher.subscribe(`presence-session.${body.dataset.code}`);
      await new Promise((resolve) => channel.bind("pusher:subscription_succeeded", resolve));
      const forged = (type: string, data: unknown) =>
        channel.trigger("client-signaling", { type, data, senderId: "phone-forger", cameraId });
      forged("offer", { offer: { type: "offer", sdp: "v=0\r\n" } });
      forged("ice-candidate", { candidate: { candidate: "candidate:1 1 udp 1 127.0.0.1 9 typ host", sdpMid: "0" } });
    }, { cameraId: victim, options: forger });
    await Promise.all([ignoredOffer, ignoredCandidate]);

    expect(await cameraLabels(desktop)).toEqual(["Camera 1"]);
    await waitForFrames(desktop, "Camera 1", 5);
    expect(rig.app.console.filter((line) => line.includes("[WEBRTC] Sent")).length).toBe(sentBefore);
    await expect(phone.page.evaluate(() => (window as any).__phone.answers)).resolves.toBe(answersBefore);
  });
});

// The app's page runs on a paused fake clock; the test moves it. Every creation request is
// counted in the page as it is sent, so "not yet" needs no waiting.
async function pausedClockWithRequestCount(context: BrowserContext) {
  await context.clock.install();
  await context.clock.pauseAt(Date.now() + 60_000);
  await context.addInitScript(() => {
    const original = window.fetch.bind(window);
    (window as any).__sessionCreations = 0;
    window.fetch = (input, init) => {
      if (String(input).endsWith("/api/signaling/sessions")) (window as any).__sessionCreations += 1;
      return original(input, init);
    };
  });
}

const creations = (desktop: Page) => desktop.evaluate(() => (window as any).__sessionCreations as number);

async function creationsAfter(desktop: Page, ms: number) {
  await desktop.clock.runFor(ms);
  return creations(desktop);
}

describe("creating the pairing session", { timeout: TEST_TIMEOUT_MS }, () => {
  it.each([
    ["429 with Retry-After 3", { status: 429, retryAfter: 3 }, 3_000, /Rate limited, retrying in 3000ms \(attempt 1\/3\)/],
    ["429 without Retry-After", { status: 429 }, 2_000, /Rate limited, retrying in 2000ms \(attempt 1\/3\)/],
    ["500", { status: 500 }, 2_000, /Failed to create signaling session/],
  ])("after %s tries again when it should and pairs", async (_name, step, wait, line) => {
    const seen: string[] = [];
    rig = await startLiveRig({
      beforeOpen: (signaling) => signaling.control.script("create", [step]),
      prepareDesktop: pausedClockWithRequestCount,
    });
    const { desktop } = rig;
    desktop.on("console", (message) => seen.push(message.text()));
    await desktop.clock.runFor(1);
    await expect.poll(() => seen.some((text) => line.test(text)), { timeout: WAIT_MS }).toBe(true);
    expect(await creationsAfter(desktop, wait - 1)).toBe(1);
    if (step.status === 500) {
      // The notice host batches on a timer, which the clock has just let run.
      await desktop.getByText("Failed to connect to signaling server").waitFor({ timeout: WAIT_MS });
    }
    // The retry is due now; its request goes out once the page has run what the clock let go.
    await desktop.clock.runFor(1);
    await expect.poll(() => creations(desktop)).toBe(2);
    await desktop.clock.resume();

    const qr = await showPairingCode(desktop);
    const url = await readQrCode(desktop, qr);
    const sessions = rig.signaling.control.sessions();
    expect(sessions).toHaveLength(1);
    expect(url).toBe(pairingUrl(sessions[0]?.code));
  });

  it("replaces an expired session: new code, new QR code, new channel", async () => {
    rig = await startLiveRig({ prepareDesktop: pausedClockWithRequestCount });
    const { desktop, signaling } = rig;
    await desktop.clock.resume();
    const firstUrl = await readQrCode(desktop, await showPairingCode(desktop));
    const [first] = signaling.control.sessions();
    expect(firstUrl).toBe(pairingUrl(first?.code));
    const firstChannel = signaling.control.channelName(first!.code);
    await expect
      .poll(() => signaling.control.channels().find((c) => c.name === firstChannel)?.members.map((m) => m.id), {
        timeout: WAIT_MS,
      })
      .toEqual(["owner"]);

    signaling.control.expire(first!.code);
    // Like a lid closed for ten minutes: each due timer fires once, the keep-alive among them.
    await desktop.clock.fastForward(600_000);
    await desktop.clock.resume();
    await expect.poll(() => signaling.control.sessions().length, { timeout: WAIT_MS }).toBe(2);
    const second = signaling.control.sessions().find((s) => s.code !== first!.code)!;
    const secondChannel = signaling.control.channelName(second.code);
    await expect
      .poll(() => readQrCode(desktop, desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg")), {
        timeout: WAIT_MS,
      })
      .toBe(pairingUrl(second.code));
    await expect
      .poll(() => signaling.control.channels().find((c) => c.name === secondChannel)?.members.map((m) => m.id), {
        timeout: WAIT_MS,
      })
      .toEqual(["owner"]);
    expect(
      signaling.control.channels().find((c) => c.name === firstChannel)?.members.map((m) => m.id) ?? [],
    ).toEqual([]);
  });
});
