#!/usr/bin/env node
// The page's memory over a session of takes: one phone page painting on loopback, the real bundle
// in quorbis-headless, BENCH_TAKES takes (default 20) of BENCH_TAKE_SECONDS (default 3) recorded
// with Space, each filed with a digit and reviewed from its file in memory, then, once uploaded,
// reviewed again from the stored file. After the first take and after the last, on the live view
// and after a forced garbage collection (CDP HeapProfiler.collectGarbage), it reads:
//   heap          JS heap in use (Performance.getMetrics JSHeapUsedSize)
//   nodes         DOM nodes alive in the page, attached or not (Performance.getMetrics Nodes)
//   listeners     event listeners alive (Performance.getMetrics JSEventListeners)
//   document      elements in the document
//   detached      timeline elements of the review page no longer in the document (queryObjects)
//   takes held    earlier takes whose object URL a video element can still load, that is whose
//                 whole file the page still keeps
//   blobs         bytes of the files (Blob objects) alive in the page's heap
//   browser       proportional set size of the browser's processes together (a file held through
//                 an object URL lies in the browser process, not in the page's heap)
// Goal: flat, the heap within GOAL_MB after the last take of what it was after the first, no
// document element, listener, detached timeline or file byte more, no take's file held. Prints a
// line for each of the two readings with the load average, then the summary line with its ratio
// (heap after the last take over heap after the first).
//
//   node bench/memory.mjs              (taskset -c 0,1 node bench/memory.mjs for two cores)
import { readdir, readFile, rm } from "node:fs/promises";
import { setTimeout as hold } from "node:timers/promises";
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
import { installedRecorder, videoLoads } from "../testing/live-page/readers.mjs";
import { start } from "../testing/signaling/server.mjs";

const TAKES = Number(process.env.BENCH_TAKES ?? 20);
const TAKE_SECONDS = Number(process.env.BENCH_TAKE_SECONDS ?? 3);
const GOAL_MB = 4;

const mb = (bytes) => (bytes / 1e6).toFixed(1);


// The browser's processes: every Chromium process below this one.
async function browserPss() {
  const parents = new Map();
  const names = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const match = /^\d+ \((.*)\) \S (\d+)/.exec(stat);
    if (!match) continue;
    names.set(Number(entry), match[1]);
    parents.set(Number(entry), Number(match[2]));
  }
  const below = (pid) => {
    for (let at = parents.get(pid); at; at = parents.get(at)) if (at === process.pid) return true;
    return false;
  };
  let kib = 0;
  for (const [pid, name] of names) {
    if (!/chrom/i.test(name) || !below(pid)) continue;
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8").catch(() => "");
    kib += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
  }
  return kib * 1024;
}

async function main() {
  const signaling = await start({ port: 0, announceIntervalMs: 250 });
  const { home } = await makeLiveHome("memory");
  const core = await startCore({ home });
  const browser = await launchBrowser(liveBrowserArgs(signaling.port, { fakeCamera: false }));
  const consoleLines = [];
  try {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const desktop = await context.newPage();
    desktop.on("console", (message) => consoleLines.push(message.text()));
    await desktop.goto(core.address);
    await desktop.waitForFunction(() => Boolean(window.__QUORBIS__?.core));
    const origin = new URL(core.address).origin;
    const invoke = (command, args) =>
      desktop.evaluate(([name, values]) => window.__QUORBIS__.core.invoke(name, values), [command, args]);
    await invoke("plugin:sql|load", { db: "sqlite:app.db" });
    await invoke("plugin:sql|execute", {
      db: "sqlite:app.db",
      query: "INSERT INTO exercises (id, name, is_active, display_order) VALUES (?, ?, 1, 0)",
      values: ["bench", "Bench"],
    });

    // The stand-in's newest session is the one the freshly loaded page shows.
    const sessionsBefore = signaling.control.sessions().length;
    await desktop.reload();
    const code = await until("the desktop made its pairing session", () =>
      signaling.control.sessions().length > sessionsBefore && signaling.control.sessions().at(-1).code,
    );
    const phone = await browser.newContext({ ignoreHTTPSErrors: true });
    await (await phone.newPage()).goto(`${BUILD_SIGNALING_ORIGIN.origin}/connect/${code}?autostart&camera=canvas&color=ff0000`);
    const canvas = desktop.getByRole("img", { name: /^Live view/ });
    await canvas.waitFor({ state: "visible", timeout: WAIT_MS });

    const session = await context.newCDPSession(desktop);
    await session.send("Performance.enable");
    // Every live object of a prototype, after a collection, summed up by `reduce` in the page.
    const sumOfObjects = async (prototypeExpression, reduce) => {
      const { result: prototype } = await session.send("Runtime.evaluate", {
        expression: prototypeExpression,
        objectGroup: "bench",
      });
      const { objects } = await session.send("Runtime.queryObjects", {
        prototypeObjectId: prototype.objectId,
        objectGroup: "bench",
      });
      const { result } = await session.send("Runtime.callFunctionOn", {
        objectId: objects.objectId,
        functionDeclaration: `function () { return this.reduce(${reduce}, 0); }`,
        returnByValue: true,
      });
      await session.send("Runtime.releaseObjectGroup", { objectGroup: "bench" });
      return result.value;
    };
    const detachedTimelines = () =>
      sumOfObjects(
        "HTMLDivElement.prototype",
        "(count, div) => count + (!div.isConnected && div.dataset.testid === 'timeline' ? 1 : 0)",
      );
    // File.prototype is one of them, and has no size of its own to read.
    const blobBytes = () =>
      sumOfObjects("Blob.prototype", "(bytes, blob) => bytes + (blob === File.prototype ? 0 : blob.size)");
    const takeUrls = [];
    const measure = async () => {
      for (let round = 0; round < 3; round += 1) await session.send("HeapProfiler.collectGarbage");
      const { metrics } = await session.send("Performance.getMetrics");
      const metric = (name) => metrics.find((entry) => entry.name === name)?.value ?? NaN;
      let held = 0;
      for (const url of takeUrls) held += (await desktop.evaluate(videoLoads, url)) ? 1 : 0;
      return {
        heap: metric("JSHeapUsedSize"),
        nodes: metric("Nodes"),
        listeners: metric("JSEventListeners"),
        document: await desktop.evaluate(() => document.getElementsByTagName("*").length),
        detached: await detachedTimelines(),
        blobs: await blobBytes(),
        held,
        browser: await browserPss(),
      };
    };

    // A page binds its keys a moment after it first shows; a key pressed before then is lost.
    const pressUntilAt = async (key, path) => {
      for (let attempt = 0; new URL(desktop.url()).pathname !== path; attempt += 1) {
        if (attempt === 10) throw new Error(`${key} did not lead to ${path} from ${desktop.url()}`);
        await desktop.keyboard.press(key);
        await desktop.waitForURL(`${origin}${path}`, { timeout: 5_000 }).catch(() => {});
      }
    };
    const timer = desktop.getByRole("timer", { name: "Recording time" });
    const chooser = desktop.getByRole("dialog", { name: "Which exercise was this?" });
    const preview = desktop.getByTestId("preview-video");
    const comment = desktop.getByRole("dialog");
    // Space starts a take once the live view has installed its recorder (a press before then is
    // refused), which the page's console tells.
    let recorderMark = 0;
    const recorderInstalled = () => installedRecorder(consoleLines.slice(recorderMark)) !== "none";
    const startTake = async () => {
      await until("no recorder was installed", recorderInstalled);
      await desktop.keyboard.press(" ");
      await timer.waitFor({ timeout: WAIT_MS });
    };
    // A dialog takes Escape only once it is the page's top layer, a render after it first shows;
    // an Escape before then goes to the tooltip still open under the pointer, or to no one. So,
    // like a user whose key did nothing, it presses Escape again while the dialog stays open,
    // looking longer each time, so that a press that did arrive is not repeated (behind the
    // dialog, Escape leaves the review page).
    const closeWithEscape = async (dialog) => {
      const closed = () =>
        dialog.evaluateAll((nodes) => nodes.every((node) => node.getAttribute("data-state") !== "open"));
      for (let look = 2_000; !(await closed()); look *= 2) {
        if (look > WAIT_MS) throw new Error("Escape did not close the dialog");
        await desktop.keyboard.press("Escape");
        await until("", closed, look).catch(() => {});
      }
      await dialog.waitFor({ state: "hidden", timeout: WAIT_MS });
    };
    // Used as a reviewer would: a tooltip over the controls, the comment dialog opened and
    // closed, the take played again, and left while it plays.
    const review = async () => {
      const playing = () =>
        until("the take did not play", () => preview.evaluate((video) => !video.paused && video.currentTime > 0));
      await playing();
      await desktop.getByRole("button", { name: "Pause" }).hover();
      await desktop.getByRole("tooltip").first().waitFor({ timeout: WAIT_MS });
      await desktop.keyboard.press("m");
      await comment.waitFor({ timeout: WAIT_MS });
      await closeWithEscape(comment);
      await desktop.keyboard.press(" ");
      await playing();
      recorderMark = consoleLines.length;
      await pressUntilAt("Escape", "/");
      await canvas.waitFor({ state: "visible", timeout: WAIT_MS });
    };
    // Each take is reviewed twice: from its file in memory as soon as it is filed, and from the
    // stored file once uploaded (the live view's key for the newest take).
    const recordAndReview = async () => {
      await startTake();
      await hold(TAKE_SECONDS * 1000);
      const saved = consoleLines.filter((line) => line.includes("Video file saved in background")).length;
      await desktop.keyboard.press(" ");
      await chooser.waitFor({ timeout: WAIT_MS });
      await desktop.keyboard.press("1");
      await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
      const reviewPath = new URL(desktop.url()).pathname;
      takeUrls.push(await until("the review page showed no file", () => preview.evaluate((video) => video.currentSrc)));
      await review();
      await until("the take's upload did not end", () =>
        consoleLines.filter((line) => line.includes("Video file saved in background")).length > saved,
      );
      await pressUntilAt("p", reviewPath);
      await review();
    };

    const readings = [];
    const report = (take, reading) =>
      console.log(
        `after take ${take}: heap ${mb(reading.heap)} MB, nodes ${reading.nodes}, listeners ${reading.listeners}, ` +
          `document ${reading.document} elements, detached timelines ${reading.detached}, ` +
          `takes held ${reading.held} of ${take}, blobs ${mb(reading.blobs)} MB, browser ${mb(reading.browser)} MB; ` +
          `load ${load()}`,
      );
    for (let take = 1; take <= TAKES; take += 1) {
      const since = consoleLines.length;
      await recordAndReview().catch((error) => {
        const said = consoleLines.slice(since).slice(-40).join("\n");
        throw new Error(`take ${take}: ${error.message}\npage console since:\n${said}`, { cause: error });
      });
      if (take === 1 || take === TAKES) {
        const reading = await measure();
        readings.push(reading);
        report(take, reading);
      }
    }
    const [first, last] = [readings[0], readings.at(-1)];
    const grown = last.heap - first.heap;
    const flat =
      grown <= GOAL_MB * 1e6 &&
      last.document <= first.document &&
      last.listeners <= first.listeners &&
      last.detached <= first.detached &&
      last.held === 0 &&
      last.blobs <= first.blobs;
    console.log(
      `memory: heap after ${TAKES} takes / after 1 ${(last.heap / first.heap).toFixed(3)} ` +
        `(${mb(first.heap)} -> ${mb(last.heap)} MB, goal within ${GOAL_MB} MB: ${flat ? "met" : "missed"}), ` +
        `nodes ${first.nodes} -> ${last.nodes}, document ${first.document} -> ${last.document}, ` +
        `listeners ${first.listeners} -> ${last.listeners}, detached timelines ${first.detached} -> ${last.detached}, ` +
        `takes held ${last.held} of ${TAKES}, blobs ${mb(first.blobs)} -> ${mb(last.blobs)} MB, ` +
        `browser ${mb(first.browser)} -> ${mb(last.browser)} MB; load ${load()}`,
    );
  } finally {
    await browser.close();
    await core.stop();
    await signaling.close();
    await rm(home, { recursive: true, force: true });
  }
}

await main();
