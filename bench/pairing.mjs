#!/usr/bin/env node
// Pairing and live latency on loopback, with the real bundle in quorbis-headless, the signaling
// stand-in and a phone page painting its send time into each frame.
//   pairing:  from the pairing QR code being shown on the desktop to the first frame of the
//             phone presented on the desktop's camera video (page clock of the desktop), median
//             over BENCH_ITERATIONS pairings (default 10), each with a fresh session.
//   latency:  glass to glass: for each frame the desktop presents, its camera video is drawn into
//             a canvas and the phone's painted send time read back; median and 95th percentile,
//             and the median against one frame interval at 30 fps (goal: at most 3).
// Prints one line, the latency ratio last.
//
//   node bench/pairing.mjs
import { mkdtemp, rm } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO_ROOT, launchBrowser, startCore } from "./headless.mjs";
import { start } from "../testing/signaling/server.mjs";
import { decodeTimecode } from "../testing/signaling/phone/timecode.mjs";

const jsQR = createRequire(join(REPO_ROOT, "ui", "package.json"))("jsqr");
const ITERATIONS = Math.max(1, Number(process.env.BENCH_ITERATIONS ?? 10));
const LATENCY_FRAMES = 150;
const FRAME_INTERVAL_MS = 1000 / 30;
const PAIRING_GOAL_MS = 1500;
const LATENCY_GOAL = 3;
const settings = JSON.parse(readFileSync(join(REPO_ROOT, "native/manifest/build_settings.json"), "utf8"));
const buildOrigin = new URL(settings.signalingOrigin);

const median = (values) => percentile(values, 50);
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  const rank = (p / 100) * (sorted.length - 1);
  const low = Math.floor(rank);
  const high = Math.ceil(rank);
  return sorted[low] + (sorted[high] - sorted[low]) * (rank - low);
}

// The phone's "camera" here is a rasterisation of the shown code inside the page (a screenshot
// through the DevTools protocol costs seconds in a headless browser and would swamp the figure).
async function qrUrl(desktop) {
  const code = desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg");
  await code.waitFor({ state: "visible", timeout: 20_000 });
  const { shownAt, width, height, rgba } = await code.evaluate(async (svg) => {
    const shownAt = performance.now();
    const box = svg.getBoundingClientRect();
    const margin = 16;
    const image = new Image();
    image.src = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(svg)], { type: "image/svg+xml" }));
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(box.width) + 2 * margin;
    canvas.height = Math.ceil(box.height) + 2 * margin;
    const context = canvas.getContext("2d");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, margin, margin, box.width, box.height);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let binary = "";
    for (let i = 0; i < data.length; i += 0x8000) {
      binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
    }
    return { shownAt, width: canvas.width, height: canvas.height, rgba: btoa(binary) };
  });
  const decoded = jsQR(new Uint8ClampedArray(Buffer.from(rgba, "base64")), width, height);
  if (!decoded) throw new Error("the pairing QR code could not be read");
  return { url: decoded.data, shownAt };
}

// Resolves in the page with the page time of the first frame presented on any camera video.
const firstFrameTime = () =>
  new Promise((resolve) => {
    const watch = () => {
      const video = document.querySelector("figure video");
      if (!video) return false;
      video.requestVideoFrameCallback(() => resolve(performance.now()));
      return true;
    };
    if (watch()) return;
    const observer = new MutationObserver(() => {
      if (watch()) observer.disconnect();
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });

async function main() {
  const signaling = await start({ port: 0, announceIntervalMs: 250 });
  const home = await mkdtemp(join(tmpdir(), "quorbis-bench-pairing-"));
  const core = await startCore({ home });
  const browser = await launchBrowser([
    `--host-resolver-rules=MAP ${buildOrigin.hostname}:${buildOrigin.port || 443} 127.0.0.1:${signaling.port}`,
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--disable-features=WebRtcHideLocalIpsWithMdns",
    "--allow-loopback-in-peer-connection",
    "--autoplay-policy=no-user-gesture-required",
  ]);
  try {
    const desktopContext = await browser.newContext({ ignoreHTTPSErrors: true });
    const desktop = await desktopContext.newPage();
    const pairings = [];
    let phone;
    for (let i = 0; i < ITERATIONS; i += 1) {
      await phone?.close();
      // The phone's browser is already open when the code is shown, as a phone's would be.
      phone = await browser.newContext({ ignoreHTTPSErrors: true });
      const page = await phone.newPage();
      await desktop.goto(core.address);
      await desktop.waitForSelector("#root > *", { state: "attached", timeout: 20_000 });
      await desktop.keyboard.press("i");
      const { url, shownAt } = await qrUrl(desktop);
      const framed = desktop.evaluate(firstFrameTime);
      const scannedAt = await desktop.evaluate(() => performance.now());
      await page.goto(`${url}?autostart&camera=canvas`);
      const loadedAt = await desktop.evaluate(() => performance.now());
      const frameAt = await framed;
      if (process.env.BENCH_VERBOSE) {
        console.error(`scan ${(scannedAt - shownAt).toFixed(0)} ms, phone page ${(loadedAt - scannedAt).toFixed(0)} ms, then first frame ${(frameAt - loadedAt).toFixed(0)} ms`);
      }
      pairings.push(frameAt - shownAt);
    }

    const latencies = await desktop.evaluate(
      ({ frames, decodeSource }) => {
        const decode = new Function(`return (${decodeSource})`)();
        const video = document.querySelector("figure video");
        const canvas = document.createElement("canvas");
        const context = canvas.getContext("2d", { willReadFrequently: true });
        const found = [];
        return new Promise((resolve) => {
          const onFrame = () => {
            const receivedAt = Date.now();
            canvas.width = video.videoWidth;
            canvas.height = video.videoHeight;
            context.drawImage(video, 0, 0);
            const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
            const sentAt = decode(pixels.data, canvas.width, canvas.height);
            if (sentAt !== null) found.push(receivedAt - sentAt);
            if (found.length >= frames) resolve(found);
            else video.requestVideoFrameCallback(onFrame);
          };
          video.requestVideoFrameCallback(onFrame);
        });
      },
      { frames: LATENCY_FRAMES, decodeSource: decodeTimecode.toString() },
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
