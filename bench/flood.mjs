#!/usr/bin/env node
// The desktop page under a flood on its session's channel, with the real bundle in
// quorbis-headless, the signaling stand-in, a good phone page streaming its painted picture and a
// hostile member beside it. Each flood lasts BENCH_FLOOD_SECONDS (default 20):
//   candidates:    1,000 ICE candidates at once, every 2 s, for the hostile member's own camera
//   malformed:     1,500 malformed messages a second, put on the channel through the stand-in's
//                  control (no member may send that fast)
//   camera-ready:  300 camera-ready a second, for the hostile member's camera and the good phone's
// While each lasts, and once with no flood, the desktop page calls `greet` one call after another
// (median round trip, goal at most 200 ms) and counts the good phone's frames that reach its live
// view, from the send times painted into them (goal at least 25 a second).
// Prints one line with the load average, the ratios last.
//
//   node bench/flood.mjs
import { rm } from "node:fs/promises";
import { loadavg } from "node:os";
import { join } from "node:path";
import {
  BUILD_SIGNALING_ORIGIN,
  launchBrowser,
  liveBrowserArgs,
  makeLiveHome,
  startCore,
} from "./headless.mjs";
import { start } from "../testing/signaling/server.mjs";
import { floodThroughControl, joinChannel } from "../testing/signaling/member.mjs";
import { decodeTimecode } from "../testing/signaling/phone/timecode.mjs";

const FLOOD_SECONDS = Math.max(2, Number(process.env.BENCH_FLOOD_SECONDS ?? 20));
const GREET_GOAL_MS = 200;
const FPS_GOAL = 25;
const CANDIDATE_BURST = 1_000;
const CANDIDATE_BURST_EVERY_MS = 2_000;
const MALFORMED_PER_SECOND = 1_500;
const CAMERA_READY_PER_SECOND = 300;
// Each connection may send ten events a second: the burst needs a hundred, and the camera-ready
// flood a few more than thirty.
const BURST_CONNECTIONS = 100;
const CAMERA_READY_CONNECTIONS = 40;
// Deadlines that only turn a run that never gets going into a report of where it stopped.
const READY_DEADLINE_MS = 60_000;
const HOSTILE_SENDER = "phone-hostile";
const HOSTILE_CAMERA = "cam-hostile";
const LIVE_CANVAS = 'canvas[role="img"][aria-label^="Live view"]';

const buildOrigin = BUILD_SIGNALING_ORIGIN;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// Resolves once the stand-in has let the desktop's page join its session's channel.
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

// In the desktop page for `seconds`: `greet` called one call after another, each round trip
// timed, and the good phone's send times read off the live canvas on every animation frame, each
// counted once. The phone's 16:9 picture fills the canvas, so its time strip lies along the
// bottom; a quarter-size copy keeps the strip's cells readable and the reading cheap.
const measureInPage = ({ seconds, decodeSource, selector }) => {
  const decode = new Function(`return (${decodeSource})`)();
  const live = document.querySelector(selector);
  const copy = document.createElement("canvas");
  copy.width = live.width / 4;
  copy.height = live.height / 4;
  const context = copy.getContext("2d", { willReadFrequently: true });
  const end = performance.now() + seconds * 1000;
  const greets = [];
  const seen = new Set();
  const greeting = (async () => {
    while (performance.now() < end) {
      const started = performance.now();
      await window.__QUORBIS__.core.invoke("greet", { name: "bench" });
      greets.push(performance.now() - started);
    }
  })();
  const framing = new Promise((resolve) => {
    const onFrame = () => {
      context.drawImage(live, 0, 0, copy.width, copy.height);
      const pixels = context.getImageData(0, 0, copy.width, copy.height).data;
      const sentAt = decode(pixels, copy.width, copy.height);
      if (sentAt !== null) seen.add(sentAt);
      if (performance.now() < end) requestAnimationFrame(onFrame);
      else resolve();
    };
    requestAnimationFrame(onFrame);
  });
  return Promise.all([greeting, framing]).then(() => {
    const sorted = greets.sort((a, b) => a - b);
    const greetMedian = sorted[Math.floor(sorted.length / 2)];
    return { greetMedian, greets: sorted.length, fps: seen.size / seconds };
  });
};

const measure = (desktop) =>
  desktop.evaluate(measureInPage, {
    seconds: FLOOD_SECONDS,
    decodeSource: decodeTimecode.toString(),
    selector: LIVE_CANVAS,
  });

const cameraReady = (cameraId) => ({ type: "camera-ready", senderId: HOSTILE_SENDER, cameraId });
const candidate = (index) => ({
  type: "ice-candidate",
  senderId: HOSTILE_SENDER,
  cameraId: HOSTILE_CAMERA,
  data: {
    candidate: {
      // Addresses of a documentation network: nothing ever answers there.
      candidate: `candidate:${index} 1 udp 2122260223 192.0.2.${index % 250} ${9000 + (index % 50000)} typ host`,
      sdpMid: "0",
      sdpMLineIndex: 0,
    },
  },
});
const MALFORMED = [
  (i) => ({ type: 42, cameraId: `cam-${i}` }),
  (i) => ({ type: "offer", senderId: HOSTILE_SENDER, cameraId: `cam-${i}`, data: "not an offer" }),
  (i) => ({ type: "ice-candidate", senderId: HOSTILE_SENDER, cameraId: `cam-${i}` }),
  () => ({ type: "camera-ready", senderId: HOSTILE_SENDER }),
  (i) => `text ${i}`,
  (i) => [i, i, i],
];

// An offer the desktop accepts from a link that never connects.
async function deadOfferSdp(browser) {
  const page = await browser.newPage();
  try {
    return await page.evaluate(async () => {
      const link = new RTCPeerConnection();
      link.addTransceiver("video", { direction: "sendonly" });
      const offer = await link.createOffer();
      link.close();
      return offer.sdp;
    });
  } finally {
    await page.close();
  }
}

async function main() {
  const load = loadavg().map((value) => value.toFixed(2)).join(" ");
  const signaling = await start({ port: 0, announceIntervalMs: 500 });
  const { home } = await makeLiveHome("flood");
  const core = await startCore({ home });
  const browser = await launchBrowser(liveBrowserArgs(signaling.port));
  const members = [];
  try {
    const desktop = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    const joined = desktopJoined(signaling);
    await desktop.goto(core.address);
    await withDeadline(joined, READY_DEADLINE_MS, "the desktop did not join its session's channel");
    const [{ code }] = signaling.control.sessions();
    const channel = signaling.control.channelName(code);

    const phone = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
    await phone.goto(`${buildOrigin.origin}/connect/${code}?autostart&camera=canvas`);
    await desktop.waitForFunction(
      (selector) => document.querySelector(selector)?.getAttribute("aria-label") === "Live view: Camera 1",
      LIVE_CANVAS,
      { timeout: READY_DEADLINE_MS },
    );
    const victim = await phone.evaluate(() => window.__phone.cameraId);
    const sdp = await deadOfferSdp(browser);
    const join = async (clientId, connections) => {
      const { origin, key, certificate } = signaling;
      const member = await joinChannel({ origin, key, code, clientId, connections, certificate });
      members.push(member);
      return member;
    };

    const results = {};
    results.none = await measure(desktop);

    const burster = await join("hostile-candidates", BURST_CONNECTIONS);
    const offer = { type: "offer", sdp };
    await burster.send([
      cameraReady(HOSTILE_CAMERA),
      { type: "offer", senderId: HOSTILE_SENDER, cameraId: HOSTILE_CAMERA, data: { offer } },
    ]);
    await sleep(CANDIDATE_BURST_EVERY_MS);
    let bursts = 0;
    const bursting = setInterval(() => {
      const first = (bursts += 1) * CANDIDATE_BURST;
      void burster.send(Array.from({ length: CANDIDATE_BURST }, (_, i) => candidate(first + i)));
    }, CANDIDATE_BURST_EVERY_MS);
    try {
      results.candidates = await measure(desktop);
    } finally {
      clearInterval(bursting);
    }
    await burster.close();
    await sleep(CANDIDATE_BURST_EVERY_MS);

    const malformed = floodThroughControl({
      control: signaling.control,
      channel,
      perSecond: MALFORMED_PER_SECOND,
      message: (i) => MALFORMED[i % MALFORMED.length](i),
    });
    try {
      results.malformed = await measure(desktop);
    } finally {
      await malformed.stop();
    }
    await sleep(CANDIDATE_BURST_EVERY_MS);

    const announcer = await join("hostile-camera-ready", CAMERA_READY_CONNECTIONS);
    const ids = [HOSTILE_CAMERA, victim];
    const readies = announcer.flood({
      perSecond: CAMERA_READY_PER_SECOND,
      message: (i) => cameraReady(ids[i % 2]),
    });
    let short;
    try {
      results.cameraReady = await measure(desktop);
    } finally {
      ({ short } = await readies.stop());
    }
    if (short > 0 || announcer.refused() > 0 || burster.refused() > 0) {
      throw new Error("the hostile member could not send at the flood's rate; the figures would not be its");
    }

    const floods = [
      ["no flood", results.none],
      [`${CANDIDATE_BURST} candidates every ${CANDIDATE_BURST_EVERY_MS / 1000} s`, results.candidates],
      [`${MALFORMED_PER_SECOND} malformed/s`, results.malformed],
      [`${CAMERA_READY_PER_SECOND} camera-ready/s`, results.cameraReady],
    ];
    const flooded = [results.candidates, results.malformed, results.cameraReady];
    const worstGreet = Math.max(...flooded.map((r) => r.greetMedian));
    const worstFps = Math.min(...flooded.map((r) => r.fps));
    console.log(
      `flood: greet median and the good phone's frames a second over ${FLOOD_SECONDS} s each: ` +
        floods
          .map(([name, r]) => `${name} ${r.greetMedian.toFixed(1)} ms (${r.greets} calls) ${r.fps.toFixed(1)} fps`)
          .join("; ") +
        `; load average ${load}; greet ratio (worst median / ${GREET_GOAL_MS} ms, goal <= 1) ` +
        `${(worstGreet / GREET_GOAL_MS).toFixed(3)}, frame ratio (${FPS_GOAL} fps / worst, goal <= 1) ` +
        `${(FPS_GOAL / worstFps).toFixed(2)}`,
    );
  } finally {
    await Promise.all(members.map((member) => member.close().catch(() => {})));
    await browser.close();
    await core.stop();
    await signaling.close();
    await rm(home, { recursive: true, force: true });
  }
}

await main();
