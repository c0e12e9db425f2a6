#!/usr/bin/env node
// Saving a recording through the command channel against what the browser allows, and against cp.
//   channel: a page of `quorbis-headless` (temporary HOME) in Debian's Chromium holds a 200 MiB
//            recording as a Blob and saves it as the interface does: 512 KiB slices, each read as
//            a data URL for its base64, one `save_video_file` call after another. Timed in the
//            page from the first slice's encoding to the last answer.
//   floor:   the same slices sent by the same browser, through a copy of the core's own page
//            script (so in the body form the page uses), to a bare loopback server in this
//            process that only discards them: what the channel would cost if the core took no
//            time at all.
//   cp:      the same bytes, already in a file of the same temporary folder, copied with cp.
// Channel and floor run BENCH_ROUNDS times each (default 2), alternating, and the fastest of each
// counts. Prints one line: both ratios, the floor's last, and the core's peak resident size.
// BENCH_BREAKDOWN=1 uploads the recording once more and adds a line on standard
// error that splits the time: base64 in the page, carrying the slices through the channel (page,
// HTTP, JSON, dispatch), decoding and writing them; the final slice alone (it syncs the file
// before the rename); and cp followed by sync.
//
//   node bench/upload.mjs
// QUORBIS_BUILD_DIR names the folder holding quorbis-headless (default build/native).
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const BUILD_DIR = process.env.QUORBIS_BUILD_DIR ?? join(REPO_ROOT, "build", "native");
const HEADLESS = join(BUILD_DIR, "quorbis-headless");
const CHROMIUM = "/usr/bin/chromium";
const { chromium } = createRequire(join(REPO_ROOT, "ui", "package.json"))("playwright-core");

const FILE_BYTES = 200 * 1024 * 1024;
const SLICE_BYTES = 512 * 1024;
const SEED = 0x9e3779b9;
const FILENAME = "bench-take.webm";
const GOAL = 1.25;
const RSS_GOAL_MIB = 64;
const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS ?? 2));
const BREAKDOWN = process.env.BENCH_BREAKDOWN === "1";

// The same pseudo-random bytes in Node and in the page (xorshift32 over 32-bit words).
function fillBytes(bytes, seed) {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >>> 2);
  let x = seed >>> 0;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    words[i] = x;
  }
}

async function sha256(path) {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest("hex");
}

/** Starts the headless core with its own HOME; resolves when it prints its address. */
async function startHeadless(home) {
  const dataHome = join(home, ".local", "share");
  const stateHome = join(home, ".local", "state");
  const configHome = join(home, ".config");
  for (const dir of [dataHome, stateHome, configHome]) await mkdir(dir, { recursive: true });
  const child = spawn(HEADLESS, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_STATE_HOME: stateHome,
      XDG_CONFIG_HOME: configHome,
    },
    // Its log goes to standard output on every call; only the address line is of interest.
    stdio: ["ignore", "pipe", "ignore"],
  });
  const exited = new Promise((done) => child.once("exit", done));
  const address = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error("quorbis-headless printed no address")), 20_000);
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      if (!line.startsWith("[HEADLESS] open ")) return;
      clearTimeout(timer);
      done(line.slice("[HEADLESS] open ".length).trim());
    });
    child.once("error", (error) => fail(new Error(`cannot start ${HEADLESS}: ${error.message}`)));
    exited.then((code) => fail(new Error(`quorbis-headless exited (${code}) before opening`)));
  });
  // Keep draining standard output so the core never blocks on a full pipe.
  child.stdout.resume();
  // The largest resident size the core has had so far, in MiB.
  const peakRss = async () => {
    const status = await readFile(`/proc/${child.pid}/status`, "utf8");
    return Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]) / 1024;
  };
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill("SIGTERM");
    const killer = setTimeout(() => child.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(killer);
  };
  return { address, dataDir: join(dataHome, "com.quorbis.desktop"), stop, peakRss };
}

/** A loopback server that serves a blank page and answers every command call unread. */
async function startFloorServer() {
  const server = http.createServer((request, response) => {
    if (request.method !== "POST") {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end("<!doctype html><title>floor</title>");
      return;
    }
    request.resume();
    request.on("end", () => {
      response.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" });
      response.end('{"ok":true,"value":null}');
    });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

// Runs in the page: generates the recording once, then uploads it slice by slice as the interface
// does. With `breakdown`, each slice is first sent in two calls that carry the same text but stop
// early: refused before decoding, and refused only after decoding all of it (one symbol too
// many); then it is saved for real.
async function uploadInPage({ fileBytes, sliceBytes, seed, filename, breakdown, fill }) {
  const state = (window.__benchUpload ??= {});
  if (!state.blob) {
    const bytes = new Uint8Array(fileBytes);
    new Function("return " + fill)()(bytes, seed);
    state.blob = new Blob([bytes], { type: "video/webm" });
  }
  const blob = state.blob;
  // As the interface reads a slice: a data URL, the text after its first comma.
  const toBase64 = (part) =>
    new Promise((done, fail) => {
      const reader = new FileReader();
      reader.onload = () => {
        const url = String(reader.result);
        done(url.slice(url.indexOf(",") + 1));
      };
      reader.onerror = () => fail(reader.error);
      reader.readAsDataURL(part);
    });
  const invoke = window.__QUORBIS__.core.invoke;
  const timed = async (args, mustSucceed) => {
    const t0 = performance.now();
    let failure;
    try {
      await invoke("save_video_file", args);
    } catch (error) {
      failure = String(error);
    }
    if (mustSucceed && failure !== undefined) throw new Error(failure);
    if (!mustSucceed && failure === undefined) throw new Error("a probe call was not refused");
    return performance.now() - t0;
  };
  const total = Math.ceil(blob.size / sliceBytes);
  const sums = { encoding: 0, saving: 0, refused: 0, last: 0 };
  // Per slice, for medians: the steps below a call's jitter show only there.
  const steps = { decoding: [], writing: [] };
  const started = performance.now();
  for (let index = 0; index < total; index++) {
    const t0 = performance.now();
    const data = await toBase64(blob.slice(index * sliceBytes, (index + 1) * sliceBytes));
    sums.encoding += performance.now() - t0;
    const args = { filename, data, chunkIndex: index, totalChunks: total };
    let before = 0;
    if (breakdown) {
      const refused = await timed({ ...args, totalChunks: 0 }, false);
      const overlong = { ...args, data: data + "A", chunkIndex: 0, totalChunks: 1 };
      before = await timed(overlong, false);
      sums.refused += refused;
      steps.decoding.push(before - refused);
    }
    const saving = await timed(args, true);
    if (breakdown) steps.writing.push(saving - before);
    sums.saving += saving;
    if (index === total - 1) sums.last = saving;
  }
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted.length ? sorted[sorted.length >> 1] : 0;
  };
  return {
    ...sums,
    decoding: median(steps.decoding) * total,
    writing: median(steps.writing) * total,
    total: performance.now() - started,
    slices: total,
  };
}

async function main() {
  if (!existsSync(HEADLESS)) throw new Error(`${HEADLESS} is not built`);
  const scratch = await mkdtemp(join(tmpdir(), "quorbis-bench-upload-"));
  let core;
  let floorServer;
  let browser;
  try {
    core = await startHeadless(join(scratch, "home"));
    floorServer = await startFloorServer();
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
      ],
    });
    const page = await (await browser.newContext()).newPage();
    await page.goto(core.address);
    await page.waitForFunction(() => typeof window.__QUORBIS__?.core?.invoke === "function");

    // The floor page runs the core's own page script, taken from the core's page, so its calls
    // leave the browser exactly as the channel's do, only to the bare server.
    const pageScript = await page.evaluate(
      () =>
        [...document.querySelectorAll("script")].find((s) => s.textContent.includes("/__fw/invoke"))
          ?.textContent,
    );
    if (!pageScript) throw new Error("the core's page script was not found");
    const floorPage = await (await browser.newContext()).newPage();
    await floorPage.goto(floorServer.origin);
    await floorPage.evaluate((script) => new Function(script)(), pageScript);

    const run = (target, filename, breakdown) =>
      target.evaluate(uploadInPage, {
        fileBytes: FILE_BYTES,
        sliceBytes: SLICE_BYTES,
        seed: SEED,
        filename,
        breakdown,
        fill: fillBytes.toString(),
      });
    let channelMs = Infinity;
    let floorMs = Infinity;
    for (let round = 0; round < ROUNDS; round++) {
      floorMs = Math.min(floorMs, (await run(floorPage, FILENAME, false)).total);
      channelMs = Math.min(channelMs, (await run(page, FILENAME, false)).total);
    }
    const peakMib = await core.peakRss();

    const source = join(scratch, "source.bin");
    const copy = join(core.dataDir, "videos", "cp-copy.bin");
    const bytes = new Uint8Array(FILE_BYTES);
    fillBytes(bytes, SEED);
    await writeFile(source, bytes);
    const cpStarted = performance.now();
    const cp = spawnSync("cp", [source, copy]);
    const cpMs = performance.now() - cpStarted;
    if (cp.status !== 0) throw new Error(`cp failed: ${cp.stderr}`);

    const saved = join(core.dataDir, "videos", FILENAME);
    if ((await stat(saved)).size !== FILE_BYTES || (await sha256(saved)) !== (await sha256(source)))
      throw new Error("the saved file differs from the bytes sent");

    const seconds = (ms) => (ms / 1000).toFixed(2);
    console.log(
      `upload: channel ${seconds(channelMs)} s, cp ${seconds(cpMs)} s, ` +
        `ratio to cp ${(channelMs / cpMs).toFixed(1)}x, ` +
        `core peak RSS ${peakMib.toFixed(1)} MiB (goal < ${RSS_GOAL_MIB} MiB), ` +
        `floor ${seconds(floorMs)} s, ratio to floor ${(channelMs / floorMs).toFixed(2)}x ` +
        `(goal <= ${GOAL}x)`,
    );

    if (BREAKDOWN) {
      const parts = await run(page, "breakdown-" + FILENAME, true);
      const syncStarted = performance.now();
      const script = 'cp "$1" "$2" && sync "$2"';
      const synced = spawnSync("sh", ["-c", script, "sh", source, copy + ".2"]);
      const syncMs = performance.now() - syncStarted;
      if (synced.status !== 0) throw new Error("cp with sync failed");
      console.error(
        `upload breakdown over ${parts.slices} slices: ` +
          `base64 in page ${seconds(parts.encoding)} s; ` +
          `carrying the slices (page, HTTP, JSON, dispatch) ${seconds(parts.refused)} s, ` +
          `decoding ${seconds(parts.decoding)} s, writing ${seconds(parts.writing)} s ` +
          `(medians per slice times ${parts.slices}); ` +
          `last slice with fsync and rename ${seconds(parts.last)} s; ` +
          `cp with sync ${seconds(syncMs)} s`,
      );
    }
  } finally {
    await browser?.close();
    await floorServer?.close();
    await core?.stop();
    await rm(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`upload: ${error.message}`);
  process.exit(1);
});
