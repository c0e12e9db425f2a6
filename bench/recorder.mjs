#!/usr/bin/env node
// The recorder under a real live view: two phone pages painting at 30 fps on loopback, the real
// bundle in quorbis-headless, 10 s takes recorded with Space in "Both Cameras" and filed, for each
// engine and codec this browser offers (webcodecs vp9, webcodecs h264, mediarecorder) at 1080p60,
// 720p30 and "auto" (at the default 60 fps; the media recorder always records the canvas's full
// 1920 x 1080 and takes only the rate).
// The phones paint 640 x 360, below every stream profile. A user's phones send what the profile
// asks (1280 x 720 at "auto" and "720p", 1920 x 1080 at "1080p"), and the live view's drawing
// grows with the pictures it is given, so the takes come also with phones at that size (first):
// they paint 1920 x 1080 and shrink it to the profile the desktop sends them when they pair, as a
// phone's camera does. By default only the first engine and codec offered takes them;
// BENCH_PROFILE_PHONES=all takes them for every one (which doubles the run).
// For each take:
//   encoded      frames in the file over frames asked for: the encoder engine's closing figures
//                (native log "[CFR_RECORDING] Recording summary: ...", wall clock x fps); the
//                media-recorder engine has none, so its file's frames over the held time x fps
//   dropped      frames the encoder engine's clock dropped
//   video/wall   the file's length against the take's wall-clock length
//   longest gap  between two pictures of the file; more than 100 ms is a stall, and so is an
//                encoder-engine video more than 100 ms shorter than its wall clock (the clock fell
//                behind and skipped ahead)
//   phones       the size each phone paints (after the profile it was sent), and the size of its
//                pictures as the live view drew them while recording, with the smallest seen when
//                they differ: a phone's encoder scales its picture down when its machine is busy
//   live view    frames the live canvas drew per second in the IDLE_SECONDS before the take and
//                while recording (each drawn frame starts with a black fill of the whole canvas,
//                counted in the page), beside the page's animation frames per second
//   stop-to-file from the stopping key press to the finished file in the page
//   peak memory  JS heap plus array buffers (the take's file in the making among them) of the
//                page and of its workers, the recorder's (CDP Runtime.getHeapUsage on each),
//                sampled every 250 ms from the start to the file
// BENCH_LONG=1 adds one 5-minute take at the default settings (auto codec and resolution).
// Last, the first "auto" take again with the statistics overlay (F12) shown: its live view's
// frame rate against the same take without it (goal: the overlay costs at most 2 fps).
// Prints a line per take with the load average, then one summary line last: the lowest encoded
// ratio at the rung "auto" picks with the 640 x 360 phones against its goal (>= 0.99, no stall,
// live view >= 55 fps), beside the live view's lowest rates idle and recording with phones at the
// profile's size. Without a GPU the live view is drawn in software, so those are a floor.
//
//   node bench/recorder.mjs              (taskset -c 0,1 node bench/recorder.mjs for two cores)
import { execFile } from "node:child_process";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { setTimeout as hold } from "node:timers/promises";
import { promisify } from "node:util";
import {
  BUILD_SIGNALING_ORIGIN,
  launchBrowser,
  liveBrowserArgs,
  load,
  makeLiveHome,
  startCore,
  until,
  WAIT_MS,
} from "./headless.mjs";
import { installedRecorder } from "../testing/live-page/readers.mjs";
import { start } from "../testing/signaling/server.mjs";

const run = promisify(execFile);
const TAKE_SECONDS = 10;
const IDLE_SECONDS = 5;
// The largest picture a phone sends; each phone shrinks it to the profile it is sent.
const PROFILE_PHONE_SIZE = "1920x1080";
const LONG_TAKE_SECONDS = 300;
const ENCODED_GOAL = 0.99;
const LIVE_FPS_GOAL = 55;
const OVERLAY_COST_GOAL = 2;
const STALL_MS = 100;
const MEMORY_SAMPLE_MS = 250;
const buildOrigin = BUILD_SIGNALING_ORIGIN;

const SIZES = [
  { label: "1080p60", resolution: "1080p", fps: 60 },
  { label: "720p30", resolution: "720p", fps: 30 },
  { label: "auto", resolution: "auto", fps: 60 },
];
const RUNG_NAMES = { 1080: "1080p", 720: "720p", 540: "540p", 360: "360p", 240: "240p" };

const mib = (bytes) => (bytes / 1048576).toFixed(0);
const sizeText = ({ width, height }) => `${width}x${height}`;
// "1280x720 + 1280x720", and the smallest sizes after them when a phone sent less for a while.
function picturesText(pictures) {
  if (pictures.length === 0) return "none drawn";
  const latest = pictures.map((picture) => sizeText(picture.latest)).join(" + ");
  const smallest = pictures.map((picture) => sizeText(picture.smallest)).join(" + ");
  return smallest === latest ? latest : `${latest} (down to ${smallest})`;
}


// Runs in the desktop page before its scripts: counts the live canvas's drawn frames and the
// page's animation frames, notes each Space press with both counts, and the arrival of each
// finished file (the recorder hook's console line).
function instrumentDesktop() {
  const figures = { draws: 0, animationFrames: 0, presses: [], files: [], pictures: new Map() };
  window.__bench = figures;
  // Per phone video the live canvas drew since the last Space press: its latest and smallest size.
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    if (image instanceof HTMLVideoElement && this.canvas.isConnected && image.videoWidth > 0) {
      const size = { width: image.videoWidth, height: image.videoHeight };
      const seen = figures.pictures.get(image);
      const smallest = !seen || size.width * size.height < seen.smallest.width * seen.smallest.height ? size : seen.smallest;
      figures.pictures.set(image, { latest: size, smallest });
    }
    return drawImage.call(this, image, ...rest);
  };
  const fillRect = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (x, y, width, height) {
    const canvas = this.canvas;
    if (x === 0 && y === 0 && width === canvas.width && height === canvas.height && canvas.isConnected) {
      figures.draws += 1;
    }
    return fillRect.call(this, x, y, width, height);
  };
  const onFrame = () => {
    figures.animationFrames += 1;
    requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== " " || event.repeat) return;
      const pictures = [...figures.pictures.values()];
      figures.presses.push({ at: event.timeStamp, draws: figures.draws, animationFrames: figures.animationFrames, pictures });
      figures.pictures.clear();
    },
    true,
  );
  const log = console.log;
  console.log = function (...args) {
    if (typeof args[0] === "string" && args[0].startsWith("[CFR_RECORDING] Stopped, blob size")) {
      figures.files.push(performance.now());
    }
    return log.apply(this, args);
  };
}

// The page's heap and the heaps of its workers (the recorder's among them), through the DevTools
// protocol; a worker is reached through the browser's session, attached once.
function memorySampler(browser, desktopSession, origin) {
  let browserSession;
  const attached = new Map();
  let nextId = 1;
  const pending = new Map();
  const heapOf = ({ usedSize, backingStorageSize = 0 }) => usedSize + backingStorageSize;
  const workerHeap = async (targetId) => {
    let sessionId = attached.get(targetId);
    if (!sessionId) {
      ({ sessionId } = await browserSession.send("Target.attachToTarget", { targetId, flatten: false }));
      attached.set(targetId, sessionId);
    }
    const id = nextId++;
    const reply = new Promise((resolve) => pending.set(id, resolve));
    await browserSession.send("Target.sendMessageToTarget", {
      sessionId,
      message: JSON.stringify({ id, method: "Runtime.getHeapUsage" }),
    });
    const message = await Promise.race([reply, hold(2_000).then(() => null)]);
    pending.delete(id);
    return message?.result ? heapOf(message.result) : 0;
  };
  return {
    async init() {
      browserSession = await browser.newBrowserCDPSession();
      browserSession.on("Target.receivedMessageFromTarget", ({ message }) => {
        const parsed = JSON.parse(message);
        pending.get(parsed.id)?.(parsed);
      });
    },
    /** Bytes of the page and of its workers together. */
    async sample() {
      const page = heapOf(await desktopSession.send("Runtime.getHeapUsage"));
      const { targetInfos } = await browserSession.send("Target.getTargets");
      const workers = targetInfos.filter((target) => target.type === "worker" && target.url.startsWith(origin));
      const heaps = await Promise.all(workers.map((worker) => workerHeap(worker.targetId).catch(() => 0)));
      const inWorkers = heaps.reduce((sum, heap) => sum + heap, 0);
      return { total: page + inWorkers, page, workers: inWorkers };
    },
  };
}

async function probePackets(path) {
  const { stdout } = await run(
    "ffprobe",
    ["-v", "error", "-of", "json", "-select_streams", "v:0", "-show_entries", "packet=pts_time:stream=codec_name,width,height", path],
    { maxBuffer: 256 * 1024 * 1024 },
  );
  const probed = JSON.parse(stdout);
  const times = probed.packets.map((packet) => Number(packet.pts_time)).sort((a, b) => a - b);
  let gap = 0;
  for (let i = 1; i < times.length; i += 1) gap = Math.max(gap, times[i] - times[i - 1]);
  const [stream] = probed.streams;
  return { frames: times.length, times, longestGapMs: gap * 1000, codec: stream.codec_name, width: stream.width, height: stream.height };
}

// "produced=1 encoded=2 dropped=3 ... wall=10.01s video=10.00s ..."
function parseSummary(line) {
  const figure = (name) => /=([\d.]+)/.exec(line.slice(line.indexOf(` ${name}=`)))?.[1];
  return {
    produced: Number(figure("produced")),
    encoded: Number(figure("encoded")),
    dropped: Number(figure("dropped")),
    wallSeconds: Number(figure("wall")),
    videoSeconds: Number(figure("video")),
  };
}

async function main() {
  const signaling = await start({ port: 0, announceIntervalMs: 250 });
  const { home, appData } = await makeLiveHome("recorder");
  const coreLines = [];
  const core = await startCore({ home, onLine: (line) => coreLines.push(line) });
  const origin = new URL(core.address).origin;
  const browser = await launchBrowser(liveBrowserArgs(signaling.port, { fakeCamera: false }));
  const consoleLines = [];
  try {
    const desktopContext = await browser.newContext({ ignoreHTTPSErrors: true });
    desktopContext.setDefaultNavigationTimeout(WAIT_MS);
    await desktopContext.addInitScript(instrumentDesktop);
    const desktop = await desktopContext.newPage();
    desktop.on("console", (message) => consoleLines.push(message.text()));
    await desktop.goto(core.address);
    await desktop.waitForFunction(() => Boolean(window.__QUORBIS__?.core));
    const invoke = (command, args) =>
      desktop.evaluate(([name, values]) => window.__QUORBIS__.core.invoke(name, values), [command, args]);
    const setSettings = async (values) => {
      for (const [key, value] of Object.entries(values)) await invoke("update_setting", { key, value });
    };
    await invoke("plugin:sql|load", { db: "sqlite:app.db" });
    await invoke("plugin:sql|execute", {
      db: "sqlite:app.db",
      query: "INSERT INTO exercises (id, name, is_active, display_order) VALUES (?, ?, 1, 0)",
      values: ["bench", "Bench"],
    });
    const offered = await desktop.evaluate(async () => {
      const encodes = async (codec) =>
        typeof VideoEncoder !== "undefined" &&
        (await VideoEncoder.isConfigSupported({ codec, width: 1920, height: 1080, framerate: 60, bitrate: 10_000_000 })
          .then((support) => support.supported)
          .catch(() => false));
      return {
        vp9: await encodes("vp09.00.10.08"),
        h264: await encodes("avc1.640028"),
        mediarecorder: typeof MediaRecorder !== "undefined",
      };
    });

    // Two phones painting `size` (the stand-in's own size when none), on a fresh session: the
    // phones take the stream profile of the settings when they pair, and keep it. The stand-in's
    // newest session is the one the freshly loaded page shows.
    let phones = [];
    const pairPhones = async (size) => {
      for (const phone of phones) await phone.context().close();
      phones = [];
      const sessionsBefore = signaling.control.sessions().length;
      await desktop.goto(core.address);
      const code = await until("the desktop made its pairing session", () =>
        signaling.control.sessions().length > sessionsBefore && signaling.control.sessions().at(-1).code,
      );
      const pairingUrl = `${buildOrigin.origin}/connect/${code}`;
      for (const colour of ["ff0000", "00ff00"]) {
        const phone = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
        phones.push(phone);
        await phone.goto(`${pairingUrl}?autostart&camera=canvas&color=${colour}${size ? `&size=${size}` : ""}`, {
          timeout: WAIT_MS,
        });
      }
      // "Both Cameras"; its key may come before the page binds it.
      const both = desktop.getByRole("img", { name: /^Live view: .+, .+/ });
      for (let attempt = 0; !(await both.isVisible()); attempt += 1) {
        if (attempt === 10) throw new Error("the live view never showed both phones");
        await desktop.keyboard.press("3");
        await both.waitFor({ state: "visible", timeout: 5_000 }).catch(() => {});
      }
    };

    const desktopSession = await desktopContext.newCDPSession(desktop);
    const memory = memorySampler(browser, desktopSession, origin);
    await memory.init();

    // The page's console lines from the settings of the take on, which tell the recorder the live
    // view installed for it.
    let recorderMark = 0;
    const chooser = desktop.getByRole("dialog", { name: "Which exercise was this?" });
    // A page binds its keys a moment after it first shows; a key pressed before then is lost.
    const pressUntilAt = async (key, path) => {
      for (let attempt = 0; new URL(desktop.url()).pathname !== path; attempt += 1) {
        if (attempt === 10) throw new Error(`${key} did not lead to ${path} from ${desktop.url()}`);
        await desktop.keyboard.press(key);
        await desktop.waitForURL(`${origin}${path}`, { timeout: 5_000 }).catch(() => {});
      }
    };

    const recordTake = async ({ label, engine, codec, resolution, fps, seconds, phoneSize, overlay = false }) => {
      // The live view reads its settings when it mounts: set them on the review page, then back.
      await setSettings({ recordingEngine: engine, recordingCodec: codec, recordingResolution: resolution, frameRate: fps });
      recorderMark = consoleLines.length;
      if (new URL(desktop.url()).pathname === "/") await pressUntilAt("l", "/library");
      await pressUntilAt("Escape", "/");
      const wanted = `${engine} @ ${fps}fps with 2 cameras`;
      await until(`the ${label} recorder (${wanted}) was not installed`, () => installedRecorder(consoleLines.slice(recorderMark)) === wanted);
      if (overlay) {
        // The page frame's statistics key; the flag it sets outlives the page, so this take is last.
        await desktop.keyboard.press("F12");
        await desktop.getByText("Stats for Nerds (F12)").waitFor({ timeout: WAIT_MS });
      }
      const idleFrom = await desktop.evaluate(() => ({ at: performance.now(), draws: window.__bench.draws }));
      await hold(IDLE_SECONDS * 1000);
      const idleTo = await desktop.evaluate(() => ({ at: performance.now(), draws: window.__bench.draws }));
      const idleFps = (idleTo.draws - idleFrom.draws) / ((idleTo.at - idleFrom.at) / 1000);
      const summariesBefore = coreLines.length;

      let peak = { total: 0, page: 0, workers: 0 };
      let sampling = true;
      const sampler = (async () => {
        while (sampling) {
          const sample = await memory.sample().catch(() => peak);
          if (sample.total > peak.total) peak = sample;
          await hold(MEMORY_SAMPLE_MS);
        }
      })();
      await desktop.keyboard.press(" ");
      await desktop.getByRole("timer", { name: "Recording time" }).waitFor({ timeout: WAIT_MS });
      await hold(seconds * 1000);
      await desktop.keyboard.press(" ");
      await chooser.waitFor({ timeout: WAIT_MS });
      sampling = false;
      await sampler;

      const figures = await desktop.evaluate(() => {
        const { presses, files } = window.__bench;
        const [start, stop] = presses.slice(-2);
        const seconds = (stop.at - start.at) / 1000;
        return {
          heldSeconds: seconds,
          liveFps: (stop.draws - start.draws) / seconds,
          animationFps: (stop.animationFrames - start.animationFrames) / seconds,
          stopToFileMs: files.at(-1) - stop.at,
          pictures: stop.pictures,
        };
      });
      const painting = await Promise.all(phones.map((phone) => phone.evaluate(() => window.__phone.applied)));
      const savingFrom = consoleLines.length;
      await desktop.keyboard.press("1");
      await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
      const id = new URL(desktop.url()).pathname.slice("/preview/".length);
      const row = await until("the take's upload did not finish", async () => {
        // A failed save rolls its row back, so the row would never come.
        if (consoleLines.slice(savingFrom).some((line) => line.includes("[RECORDING_WORKFLOW] Background save failed"))) {
          throw new Error("the take's save failed");
        }
        const [found] = await invoke("plugin:sql|select", {
          db: "sqlite:app.db",
          query: "SELECT filename, thumbnail FROM videos WHERE id = ?",
          values: [id],
        });
        return found?.thumbnail ? found : null;
      }, 5 * WAIT_MS);
      const file = await probePackets(join(appData, "videos", row.filename));

      let encoded;
      let dropped = "n/a";
      let wallSeconds = figures.heldSeconds;
      let videoSeconds = file.frames / fps;
      if (engine === "webcodecs") {
        const line = await until("no closing recording summary", () =>
          coreLines.slice(summariesBefore).find((text) => text.includes("Recording summary:") && / video=\d/.test(text)),
        );
        const summary = parseSummary(line);
        wallSeconds = summary.wallSeconds;
        videoSeconds = summary.videoSeconds;
        encoded = summary.encoded / (wallSeconds * fps);
        dropped = summary.dropped;
      } else {
        encoded = file.frames / (figures.heldSeconds * fps);
        videoSeconds = file.times.at(-1) - file.times[0] + 1 / fps;
      }
      // The encoder engine's clock says when it fell behind (its video comes out shorter than the
      // wall clock); the media recorder's start-up delay would look the same, so only its gaps count.
      const fellBehind = engine === "webcodecs" && (wallSeconds - videoSeconds) * 1000 > STALL_MS;
      const stalled = file.longestGapMs > STALL_MS || fellBehind;
      const result = {
        label,
        engine,
        codec: file.codec,
        rung: RUNG_NAMES[file.height] ?? `${file.width}x${file.height}`,
        fps,
        encoded,
        stalled,
        phoneSize,
        idleFps,
        ...figures,
      };
      console.log(
        `${engine === "webcodecs" ? `${engine} ${codec}` : engine} ${label}, ` +
          `recorded ${result.codec} ${file.width}x${file.height}@${fps}: ` +
          `encoded ${encoded.toFixed(3)} (${file.frames} frames in the file), dropped ${dropped}, ` +
          `video/wall ${(videoSeconds / wallSeconds).toFixed(3)} (${videoSeconds.toFixed(2)}/${wallSeconds.toFixed(2)} s), ` +
          `longest gap ${file.longestGapMs.toFixed(0)} ms${stalled ? " (stall)" : ""}, ` +
          `phones paint ${painting.map((applied) => (applied ? sizeText(applied) : "?")).join(" + ")}, ` +
          `drawn ${picturesText(figures.pictures)}, ` +
          `live view ${idleFps.toFixed(1)} fps idle, ${figures.liveFps.toFixed(1)} fps recording ` +
          `(animation frames ${figures.animationFps.toFixed(1)}/s), ` +
          `stop-to-file ${figures.stopToFileMs.toFixed(0)} ms, peak memory ${mib(peak.total)} MiB ` +
          `(page ${mib(peak.page)}, workers ${mib(peak.workers)}); load ${load()}`,
      );
      return result;
    };

    const kinds = [
      ...(offered.vp9 ? [{ engine: "webcodecs", codec: "vp9" }] : []),
      ...(offered.h264 ? [{ engine: "webcodecs", codec: "h264" }] : []),
      ...(offered.mediarecorder ? [{ engine: "mediarecorder", codec: "auto" }] : []),
    ];
    const takes = kinds.flatMap((kind) => SIZES.map((size) => ({ ...kind, ...size, seconds: TAKE_SECONDS })));
    // Setting by setting, since the phones take the profile only when they pair.
    const profileKinds = process.env.BENCH_PROFILE_PHONES === "all" ? kinds : kinds.slice(0, 1);
    const profileTakes = SIZES.flatMap((size) =>
      profileKinds.map((kind) => ({ ...kind, ...size, seconds: TAKE_SECONDS, phoneSize: PROFILE_PHONE_SIZE })),
    );
    for (const missing of Object.keys(offered).filter((kind) => !offered[kind])) {
      console.log(`${missing}: not offered by this browser, skipped`);
    }
    const results = [];
    // A take that does not come about says what the page said meanwhile.
    const recordOrExplain = async (take) => {
      const since = consoleLines.length;
      try {
        return await recordTake(take);
      } catch (error) {
        const said = consoleLines.slice(since).slice(-40).join("\n");
        throw new Error(`${take.engine} ${take.codec} ${take.label}: ${error.message}\npage console since:\n${said}`, { cause: error });
      }
    };
    // The profile-size takes first: on a machine too busy for some of the others, their figures
    // are still taken.
    let pairedAt;
    for (const take of [...profileTakes, ...takes]) {
      const pairing = take.phoneSize ? take.resolution : "painted";
      if (pairing !== pairedAt) {
        if (take.phoneSize) await setSettings({ recordingResolution: take.resolution });
        await pairPhones(take.phoneSize);
        pairedAt = pairing;
      }
      results.push(await recordOrExplain(take));
    }
    if (process.env.BENCH_LONG) {
      results.push(
        await recordOrExplain({ label: "auto, 5 minutes", engine: "webcodecs", codec: "auto", resolution: "auto", fps: 60, seconds: LONG_TAKE_SECONDS }),
      );
    }

    // The statistics overlay samples every link once a second while it is shown; it may cost the
    // live view at most OVERLAY_COST_GOAL fps. The same take as the first at "auto", with it on.
    const painted = results.filter((result) => !result.phoneSize);
    const withoutOverlay = painted.find((result) => result.label === "auto" && result.engine === "webcodecs");
    if (withoutOverlay) {
      const withOverlay = await recordOrExplain({
        ...takes.find((take) => take.label === "auto" && take.engine === "webcodecs"),
        label: "auto, statistics overlay on",
        overlay: true,
      });
      console.log(
        `statistics overlay: live view ${withoutOverlay.liveFps.toFixed(1)} fps off, ` +
          `${withOverlay.liveFps.toFixed(1)} fps on, cost ${(withoutOverlay.liveFps - withOverlay.liveFps).toFixed(1)} fps ` +
          `(goal <= ${OVERLAY_COST_GOAL}); load ${load()}`,
      );
    }

    const atAuto = painted.filter((result) => result.label.startsWith("auto"));
    const lowestOf = (list) => list.reduce((low, result) => (result.encoded < low.encoded ? result : low));
    const lowest = lowestOf(atAuto);
    const encoderAtAuto = atAuto.filter((result) => result.engine === "webcodecs");
    const encoderLowest = encoderAtAuto.length > 0 ? lowestOf(encoderAtAuto).encoded.toFixed(3) : "n/a";
    const slowestLive = Math.min(...painted.map((result) => result.liveFps));
    // The lowest of each setting's takes with phones at the profile's size, idle and recording.
    const atProfile = SIZES.flatMap(({ label }) => {
      const ofSetting = results.filter((result) => result.phoneSize && result.label === label);
      if (ofSetting.length === 0) return [];
      const idle = Math.min(...ofSetting.map((result) => result.idleFps)).toFixed(1);
      const recording = Math.min(...ofSetting.map((result) => result.liveFps)).toFixed(1);
      return [`${idle} fps idle and ${recording} fps recording at ${label}`];
    });
    const stalls = atAuto.filter((result) => result.stalled).length;
    console.log(
      `recorder: lowest encoded ratio at the rung auto picks ${lowest.encoded.toFixed(3)} ` +
        `(${lowest.engine} ${lowest.codec} at ${lowest.rung}${lowest.fps}; encoder engine's lowest ${encoderLowest}), ` +
        `${stalls} stalled take(s) at auto, ` +
        `live view at least ${slowestLive.toFixed(1)} fps while recording (goal >= ${LIVE_FPS_GOAL}) with 640x360 phones; ` +
        `with phones at the profile's size at least ${atProfile.join(", ")} (a floor where the browser draws in software); ` +
        `encoded ratio against goal (>= ${ENCODED_GOAL}, no stall) ${(lowest.encoded / ENCODED_GOAL).toFixed(3)}; ` +
        `load ${load()}`,
    );
  } finally {
    await browser.close();
    await core.stop();
    await signaling.close();
    await rm(home, { recursive: true, force: true });
  }
}

await main();
