#!/usr/bin/env node
// The library page with 10,000 takes (rows and small thumbnails) in `quorbis-headless`:
//   first card: navigation to /library until the first card has been painted, through the real
//               video query, against the same page whose video query is answered from memory
//               (the rows the real query returned, handed back without a command call); rounds
//               alternate so that drift hits both alike; medians.
//   filter:     with the takes in memory, a click on an exercise of the sidebar until the grid
//               has been re-rendered and laid out (median over many clicks).
// Prints one line, with the machine's load average (a loaded machine slows both figures).
//
//   node bench/library.mjs    (QUORBIS_BUILD_DIR names the build folder; default build/native)
import { execFileSync } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { launchBrowser, openApp, startCore } from "./headless.mjs";

const TAKES = Number(process.env.BENCH_TAKES ?? 10_000);
const EXERCISES = 20;
const ROUNDS = Math.max(3, Number(process.env.BENCH_ROUNDS ?? 7));
const CLICKS = 40;
const GOAL = 1.5;
const FRAME_MS = 1000 / 60;
const VIDEO_QUERY = "SELECT * FROM videos ORDER BY timestamp DESC";
const DB = "sqlite:app.db";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const home = await mkdtemp(join(tmpdir(), "quorbis-bench-library-"));
const dataHome = join(home, "data");
const thumbnails = join(dataHome, "com.quorbis.desktop", "thumbnails");
const core = await startCore({ home, dataHome });
const browser = await launchBrowser();
try {
  const setup = await openApp(browser, core.address);
  const origin = new URL(core.address).origin;

  // One small JPEG, written under every take's thumbnail name.
  const jpegPath = join(home, "thumb.jpg");
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
    "testsrc2=size=160x90:duration=1", "-frames:v", "1", jpegPath]);
  const jpeg = await readFile(jpegPath);
  await mkdir(thumbnails, { recursive: true });
  const now = Date.now();
  const rows = Array.from({ length: TAKES }, (_, i) => {
    const id = `video-${now - i * 600_000}-${String(i).padStart(9, "0")}`;
    return [id, `${id}.webm`, `exercise-${i % EXERCISES}`, Math.floor((now - i * 600_000) / 1000),
      5 + (i % 60), `${id}.jpg`, i % 7 === 0 ? 1 : 0, i % 11 === 0 ? 1 : 0];
  });
  for (let i = 0; i < rows.length; i += 1000) {
    await Promise.all(rows.slice(i, i + 1000).map((row) => writeFile(join(thumbnails, row[5]), jpeg)));
  }
  await setup.evaluate(
    async ({ rows, exercises, db }) => {
      const { invoke } = window.__QUORBIS__.core;
      await invoke("update_setting", { key: "diagnosticsModalShown", value: true });
      await invoke("plugin:sql|load", { db });
      for (let i = 0; i < exercises; i += 1) {
        await invoke("plugin:sql|execute", {
          db,
          query: "INSERT INTO exercises (id, name, display_order) VALUES (?, ?, ?)",
          values: [`exercise-${i}`, `Exercise ${i}`, i],
        });
      }
      const perStatement = 500;
      for (let i = 0; i < rows.length; i += perStatement) {
        const batch = rows.slice(i, i + perStatement);
        await invoke("plugin:sql|execute", {
          db,
          query:
            "INSERT INTO videos (id, filename, exercise_id, timestamp, duration, thumbnail, " +
            "bookmarked_for_physio, marked_for_export) VALUES " +
            batch.map(() => "(?, ?, ?, ?, ?, ?, ?, ?)").join(", "),
          values: batch.flat(),
        });
      }
    },
    { rows, exercises: EXERCISES, db: DB },
  );
  const answer = JSON.stringify(
    await setup.evaluate(
      ({ db, query }) => window.__QUORBIS__.core.invoke("plugin:sql|select", { db, query, values: [] }),
      { db: DB, query: VIDEO_QUERY },
    ),
  );
  await setup.close();

  // Both pages parse the same rows at start; only the memory page hands them to the video query.
  const page = await browser.newPage();
  await page.addInitScript(
    ({ answer, query }) => {
      const rows = JSON.parse(answer);
      const fromMemory = sessionStorage.getItem("bench-memory") === "1";
      const root = (window.__QUORBIS__ = window.__QUORBIS__ || {});
      const core = (root.core = root.core || {});
      let real;
      Object.defineProperty(core, "invoke", {
        configurable: true,
        get: () => (cmd, args) =>
          fromMemory && cmd === "plugin:sql|select" && args?.query === query
            ? Promise.resolve(rows)
            : real(cmd, args),
        set: (fn) => {
          real = fn;
        },
      });
      new MutationObserver((_, observer) => {
        if (!document.querySelector("[data-video-card]")) return;
        observer.disconnect();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => (window.__firstCardMs = performance.now());
          channel.port2.postMessage(0);
        });
      }).observe(document, { childList: true, subtree: true });
    },
    { answer, query: VIDEO_QUERY },
  );
  await page.goto(core.address);
  await page.waitForFunction(() => Boolean(window.__QUORBIS__?.core));

  const firstCard = async (fromMemory) => {
    await page.evaluate((flag) => sessionStorage.setItem("bench-memory", flag ? "1" : "0"), fromMemory);
    await page.goto(`${origin}/library`);
    await page.waitForFunction(() => window.__firstCardMs !== undefined, null, { timeout: 60_000 });
    return page.evaluate(() => window.__firstCardMs);
  };
  await firstCard(false);
  await firstCard(true);
  const real = [];
  const memory = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    real.push(await firstCard(false));
    memory.push(await firstCard(true));
  }

  // Filter changes on the page as it stands (takes in memory after the last load). The sidebar
  // rows come from their own query, which may still be on its way.
  await page.waitForFunction(
    (exercises) => document.querySelectorAll('[data-testid="sidebar-exercise"]').length === exercises,
    EXERCISES,
    { timeout: 60_000 },
  );
  const filterMs = await page.evaluate(async (clicks) => {
    // React renders a click's update in a microtask; a forced layout adds style and layout.
    // Waiting for a task instead would also count whatever else is queued (image loads, a frame).
    // The row's pressed state shows that the render has been committed by then.
    const afterRender = async (row) => {
      for (let i = 0; i < 3; i += 1) await null;
      document.querySelector('[data-testid="library-grid"]').getBoundingClientRect();
      if (row.getAttribute("aria-pressed") !== "true") throw new Error("the filter change was not drawn");
    };
    const rowsOf = () => [...document.querySelectorAll('[data-testid="sidebar-exercise"]')];
    const times = [];
    for (let i = 0; i < clicks; i += 1) {
      const row = rowsOf()[i % rowsOf().length];
      const start = performance.now();
      row.click();
      await afterRender(row);
      times.push(performance.now() - start);
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    }
    return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
  }, CLICKS);

  const realMs = median(real);
  const memoryMs = median(memory);
  console.log(
    `library: ${TAKES} takes, first card ${realMs.toFixed(0)} ms, from memory ${memoryMs.toFixed(0)} ms, ` +
      `ratio ${(realMs / memoryMs).toFixed(2)}x (goal <= ${GOAL}x); filter change ${filterMs.toFixed(1)} ms ` +
      `(goal < ${FRAME_MS.toFixed(1)} ms); load ${loadavg()[0].toFixed(1)}`,
  );
} finally {
  await browser.close();
  await core.stop();
  await rm(home, { recursive: true, force: true });
}
