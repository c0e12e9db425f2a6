#!/usr/bin/env node
// Pairing and live latency on loopback, with the real bundle in quorbis-headless, the signaling
// stand-in and a phone page painting its send time into each frame.
//   pairing:  from the pairing QR code being shown on the desktop to the first animation frame on
//             which the live view's canvas shows the phone's picture, median over
//             BENCH_ITERATIONS pairings (default 10), each with a fresh session on a desktop ready
//             for cameras; the phone's page reads the code off the shown picture.
//   latency:  glass to glass: on each animation frame the live view's canvas (the picture the
//             user sees) is read back and the phone's painted send time decoded; each send time
//             counts once, when it first shows; median and 95th percentile, and the median
//             against one frame interval at 30 fps (goal: at most 3).
// Prints one line, the latency ratio last.
//
//   node bench/pairing.mjs
import { rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { join } from "node:path";
import {
  REPO_ROOT, BUILD_SIGNALING_ORIGIN,
  launchBrowser,
  liveBrowserArgs,
  makeLiveHome,
  startCore,
} from "./headless.mjs";
import { start } from "../testing/signaling/server.mjs";
import { decodeTimecode } from "../testing/signaling/phone/timecode.mjs";

const JSQR_SOURCE = createRequire(join(REPO_ROOT, "ui", "package.json")).resolve("jsqr");
const ITERATIONS = Math.max(1, Number(process.env.BENCH_ITERATIONS ?? 10));
const LATENCY_FRAMES = 150;
const FRAME_INTERVAL_MS = 1000 / 30;
const PAIRING_GOAL_MS = 1500;
const LATENCY_GOAL = 3;
// Deadlines that only turn a pairing that never happens into a report of where it stopped.
const PAIRING_DEADLINE_MS = 60_000;
const DIALOG_WAIT_MS = 5_000;
const buildOrigin = BUILD_SIGNALING_ORIGIN;

const median = (values) => percentile(values, 50);
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  const rank = (p / 100) * (sorted.length - 1);
  const low = Math.floor(rank);
  const high = Math.ceil(rank);
  return sorted[low] + (sorted[high] - sorted[low]) * (rank - low);
}

// The Info dialog's key is bound once the page frame's effects have run, which may be a moment
// after its first paint: a key pressed before then is lost, so it is pressed again until the
// dialog opens (the key toggles, hence the look before each press).
async function openInfoDialog(desktop) {
  const dialog = desktop.getByRole("dialog", { name: "Session Info" });
  for (let attempt = 0; attempt < 10; attempt += 1) {
    if (await dialog.isVisible()) return dialog;
    await desktop.keyboard.press("i");
    try {
      await dialog.waitFor({ state: "visible", timeout: DIALOG_WAIT_MS });
      return dialog;
    } catch {
      // Not bound yet: press again.
    }
  }
  throw new Error("the Info dialog did not open on its key");
}

// Shows the code and takes the moment it is on screen (epoch milliseconds, the clock every page
// of the browser shares).
async function showQrCode(desktop) {
  const dialog = await openInfoDialog(desktop);
  const code = dialog.getByRole("img", { name: "Pairing QR code" }).locator("svg");
  await code.waitFor({ state: "visible", timeout: PAIRING_DEADLINE_MS });
  return code.evaluate((svg) => {
    const box = svg.getBoundingClientRect();
    return {
      shownAt: performance.timeOrigin + performance.now(),
      markup: new XMLSerializer().serializeToString(svg),
      width: box.width,
      height: box.height,
    };
  });
}

// The phone's "camera": the phone page rasterises the shown code and reads it with jsQR, so the
// scan costs the phone, as it would, and not the desktop (a screenshot through the DevTools
// protocol would cost seconds in a headless browser and swamp the figure).
function scanQrCode(phonePage, shown) {
  return phonePage.evaluate(async ({ markup, width, height }) => {
    const margin = 16;
    const image = new Image();
    image.src = URL.createObjectURL(new Blob([markup], { type: "image/svg+xml" }));
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(width) + 2 * margin;
    canvas.height = Math.ceil(height) + 2 * margin;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, margin, margin, width, height);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
    const decoded = window.jsQR(pixels.data, pixels.width, pixels.height);
    return { url: decoded?.data ?? null, scannedAt: performance.timeOrigin + performance.now() };
  }, shown);
}

// Resolves once the stand-in has let the desktop's new page join its session's channel: the
// desktop is ready for cameras.
function desktopJoined(signaling) {
  return new Promise((resolve) => {
    const onFrame = (frame) => {
      if (frame.direction !== "out" || frame.event !== "pusher_internal:subscription_succeeded") return;
      signaling.control.off("frame", onFrame);
      resolve();
    };
    signaling.control.on("frame", onFrame);
  });
}

const LIVE_CANVAS = 'canvas[role="img"][aria-label^="Live view"]';

// Resolves in the page with the time of the first animation frame on which the live canvas shows
// a picture: a pixel above the phone's frame counter is no longer the empty canvas's black.
const firstFrameTime = (selector) =>
  new Promise((resolve) => {
    const probe = document.createElement("canvas");
    probe.width = 1;
    probe.height = 1;
    const context = probe.getContext("2d", { willReadFrequently: true });
    const look = () => {
      const canvas = document.querySelector(selector);
      if (canvas) {
        context.drawImage(canvas, canvas.width / 2, canvas.height / 4, 1, 1, 0, 0, 1, 1);
        const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
        if (r + g + b > 60) {
          resolve(performance.timeOrigin + performance.now());
          return;
        }
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });

// Where a pairing that did not finish stopped, from both ends and the service.
async function pairingReport(desktop, phonePage, signaling) {
  const phone = await phonePage
    .evaluate(() => {
      const { phase, offers, answers, candidatesSent, candidatesReceived, log } = window.__phone ?? {};
      return { phase, offers, answers, candidatesSent, candidatesReceived, log: log?.slice(-10) };
    })
    .catch((error) => `unreadable: ${error.message}`);
  const cameras = await desktop
    .locator(LIVE_CANVAS)
    .evaluateAll((canvases) => canvases.map((canvas) => canvas.getAttribute("aria-label")))
    .catch(() => []);
  const frames = signaling.control
    .frames()
    .filter((frame) => frame.event?.startsWith("client-"))
    .slice(-12)
    .map((frame) => `${frame.direction} ${/"type":"([^"]+)"/.exec(frame.text)?.[1] ?? frame.event}`);
  return JSON.stringify({ phone, cameras, lastSignals: frames });
}

function withDeadline(promise, ms, what, describe = async () => "") {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(async () => reject(new Error(`${what} within ${ms} ms ${await describe()}`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

async function main() {
  const signaling = await start({ port: 0, announceIntervalMs: 250 });
  const { home } = await makeLiveHome("pairing");
  const core = await startCore({ home });
  const browser = await launchBrowser(liveBrowserArgs(signaling.port));
  try {
    const desktopContext = await browser.newContext({ ignoreHTTPSErrors: true });
    const desktop = await desktopContext.newPage();
    // A phone's scanner is at work on its camera picture before the code comes into view, so each
    // phone page reads a code once before the measured one: the first desktop page's.
    const firstJoin = desktopJoined(signaling);
    await desktop.goto(core.address);
    await withDeadline(firstJoin, PAIRING_DEADLINE_MS, "the desktop did not join its session's channel");
    const earlierCode = await showQrCode(desktop);
    const pairings = [];
    let phone;
    for (let i = 0; i < ITERATIONS; i += 1) {
      await phone?.close();
      signaling.control.clearLogs();
      // The phone's browser is already open, with its scanner, when the code is shown, as a
      // phone's would be.
      phone = await browser.newContext({ ignoreHTTPSErrors: true });
      const page = await phone.newPage();
      await page.addScriptTag({ path: JSQR_SOURCE });
      await scanQrCode(page, earlierCode);
      // Every pairing has a session of its own: the reload creates it and joins its channel.
      const joined = desktopJoined(signaling);
      await desktop.goto(core.address);
      await withDeadline(joined, PAIRING_DEADLINE_MS, "the desktop did not join its session's channel");
      const shown = await showQrCode(desktop);
      const framed = desktop.evaluate(firstFrameTime, LIVE_CANVAS);
      const { url, scannedAt } = await scanQrCode(page, shown);
      if (!url) throw new Error("the pairing QR code could not be read");
      await page.goto(`${url}?autostart&camera=canvas`);
      const loadedAt = await page.evaluate(() => performance.timeOrigin + performance.now());
      const frameAt = await withDeadline(framed, PAIRING_DEADLINE_MS, "no first frame", () =>
        pairingReport(desktop, page, signaling),
      );
      const { shownAt } = shown;
      if (process.env.BENCH_VERBOSE) {
        console.error(
          `pairing ${i + 1}: ${(frameAt - shownAt).toFixed(0)} ms = scan ${(scannedAt - shownAt).toFixed(0)}, ` +
            `phone page loaded ${(loadedAt - scannedAt).toFixed(0)}, first frame ${(frameAt - loadedAt).toFixed(0)}`,
        );
      }
      pairings.push(frameAt - shownAt);
    }

    // One phone's 16:9 picture fills the live canvas, so the time strip lies along the canvas's
    // bottom edge. The canvas is read at a quarter of its size: the strip's 48 cells stay 10
    // pixels wide, and a read of the full 1920 x 1080 on every frame would slow the page it
    // measures. This loop's callback is registered after the page's drawing loop, so it reads
    // the frame the page has just drawn.
    const latencies = await desktop.evaluate(
      ({ frames, decodeSource, selector }) => {
        const decode = new Function(`return (${decodeSource})`)();
        const live = document.querySelector(selector);
        const copy = document.createElement("canvas");
        copy.width = live.width / 4;
        copy.height = live.height / 4;
        const context = copy.getContext("2d", { willReadFrequently: true });
        const found = [];
        let lastSent = null;
        return new Promise((resolve) => {
          const onFrame = () => {
            const shownAt = Date.now();
            context.drawImage(live, 0, 0, copy.width, copy.height);
            const pixels = context.getImageData(0, 0, copy.width, copy.height);
            const sentAt = decode(pixels.data, copy.width, copy.height);
            if (sentAt !== null && sentAt !== lastSent) {
              lastSent = sentAt;
              found.push(shownAt - sentAt);
            }
            if (found.length >= frames) resolve(found);
            else requestAnimationFrame(onFrame);
          };
          requestAnimationFrame(onFrame);
        });
      },
      { frames: LATENCY_FRAMES, decodeSource: decodeTimecode.toString(), selector: LIVE_CANVAS },
    );

    const pairingMedian = median(pairings);
    const latencyMedian = median(latencies);
    const ratio = latencyMedian / FRAME_INTERVAL_MS;
    console.log(
      `pairing: QR code shown to first frame median ${pairingMedian.toFixed(0)} ms over ${ITERATIONS} ` +
        `(goal ${PAIRING_GOAL_MS} ms, ratio ${(pairingMedian / PAIRING_GOAL_MS).toFixed(2)}); ` +
        `glass-to-glass latency median ${latencyMedian.toFixed(1)} ms, ` +
        `p95 ${percentile(latencies, 95).toFixed(1)} ms over ${latencies.length} frames; ` +
        `latency ratio (median / 33.3 ms frame interval, goal <= ${LATENCY_GOAL}) ${ratio.toFixed(2)}`,
    );
    await phone?.close();
  } finally {
    await browser.close();
    await core.stop();
    await signaling.close();
    await rm(home, { recursive: true, force: true });
  }
}

await main();
