#!/usr/bin/env node
// A batch export of three takes through `start_batch_export`, called from a page over the real
// command channel of `quorbis-headless`, against a shell script that runs the same FFmpeg
// conversions and zips the outputs with the notes. Prints one line.
//
//   node bench/export.mjs       (QUORBIS_BUILD_DIR names the build folder; default build/native)
import { spawnSync } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { launchBrowser, openApp, startCore } from "./headless.mjs";

const ROUNDS = Math.max(1, Number(process.env.BENCH_ROUNDS ?? 2));
const SECONDS = Math.max(1, Number(process.env.BENCH_TAKE_SECONDS ?? 3));
const GOAL = 1.05;

// The settings' defaults: "medium" quality and 60 frames per second.
const CRF = 23;
const KEYFRAMES = 60;
const COMMENT = "Keep the knees behind the toes and the back straight.";
const NOTES = "# Session\n\n- squat: fine\n- lunge: slower\n- plank: held\n";

const takes = [
  {
    id: "video-1",
    filename: "take-1080p60.webm",
    exercise_name: "Squat",
    trim_start: 0,
    trim_end: SECONDS,
    timestamp: 1772878500000,
    comment: COMMENT,
    source: `testsrc2=size=1920x1080:rate=60:duration=${SECONDS}`,
    codec: ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "4M"],
  },
  {
    id: "video-2",
    filename: "take-720p30.mp4",
    exercise_name: "Lunge (Left)",
    trim_start: 0.5,
    trim_end: SECONDS - 0.5,
    timestamp: 1772878805000,
    comment: null,
    source: `testsrc2=size=1280x720:rate=30:duration=${SECONDS}`,
    codec: ["-c:v", "libx264", "-preset", "ultrafast"],
  },
  {
    id: "video-3",
    filename: "take-1080p30.webm",
    exercise_name: "Plank",
    trim_start: 0,
    trim_end: SECONDS,
    timestamp: 1772879105000,
    comment: null,
    source: `testsrc2=size=1920x1080:rate=30:duration=${SECONDS}`,
    codec: ["-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "4M"],
  },
];

function run(program, args, options = {}) {
  const result = spawnSync(program, args, { encoding: "utf8", maxBuffer: 64 << 20, ...options });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`${program} failed (${result.status}):\n${result.stderr}`);
  return result.stdout;
}

const quote = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;
const twoDecimals = (seconds) => seconds.toFixed(2);

// The script does what the command does for these takes: the same conversion per take (the band
// filter for the commented one, AAC for takes without AAC audio), then one Deflate archive.
function exportScript(videosDir, outDir) {
  const lines = ["#!/bin/sh", "set -e", `cd ${quote(outDir)}`, "rm -f ./*.mp4 ./*.zip"];
  const entries = [];
  takes.forEach((take, i) => {
    const output = `take-${i + 1}.mp4`;
    const args = ["-progress", "pipe:1", "-ss", twoDecimals(take.trim_start), "-i",
      join(videosDir, take.filename), "-to", twoDecimals(take.trim_end - take.trim_start)];
    if (take.comment) {
      lines.push(`printf '%s' ${quote(take.comment)} > comment.txt`);
      args.push("-vf",
        "pad=width=iw:height=ih+106:x=0:y=0:color=black," +
          "drawtext=text=Notes:fontsize=24:fontcolor=white@0.7:x=40:y=h-106+20," +
          `drawtext=textfile=${join(outDir, "comment.txt")}:fontsize=28:fontcolor=white:x=40:` +
          "y=h-106+50:line_spacing=8:expansion=none");
    }
    args.push("-c:v", "libx264", "-preset", "fast", "-crf", String(CRF), "-g", String(KEYFRAMES),
      "-keyint_min", String(KEYFRAMES), "-movflags", "+faststart", "-y", "-c:a", "aac", "-b:a",
      "128k", output);
    lines.push(`ffmpeg ${args.map(quote).join(" ")} > /dev/null 2> ffmpeg.log`);
    if (take.comment) lines.push("rm -f comment.txt");
    entries.push(output);
  });
  lines.push(`printf '%s' ${quote(NOTES)} > exercise-notes.md`);
  lines.push(`zip -q -X export.zip ${entries.join(" ")} exercise-notes.md`);
  lines.push(`rm -f ${entries.join(" ")}`);
  return `${lines.join("\n")}\n`;
}

const home = await mkdtemp(join(tmpdir(), "quorbis-bench-export-"));
const dataHome = join(home, "data");
const videosDir = join(dataHome, "com.quorbis.desktop", "videos");
const scriptDir = join(home, "script");
await mkdir(videosDir, { recursive: true });
await mkdir(scriptDir, { recursive: true });
for (const take of takes) {
  run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", take.source, ...take.codec, "-y",
    join(videosDir, take.filename)]);
}
const scriptPath = join(home, "export.sh");
await writeFile(scriptPath, exportScript(videosDir, scriptDir), { mode: 0o755 });

const core = await startCore({ home, dataHome });
const browser = await launchBrowser();
try {
  const page = await openApp(browser, core.address);
  const videos = takes.map(({ source, codec, ...take }) => take);
  const viaCommand = () =>
    page.evaluate(
      async ({ videos, notes }) => {
        const start = performance.now();
        const zip = await window.__QUORBIS__.core.invoke("start_batch_export", {
          videos,
          markdownContent: notes,
        });
        return { seconds: (performance.now() - start) / 1000, zip };
      },
      { videos, notes: NOTES },
    );
  const viaScript = () => {
    const start = performance.now();
    run("sh", [scriptPath]);
    return (performance.now() - start) / 1000;
  };

  // Alternate the two so that whatever else loads the machine hits both alike; the best round of
  // each is the least disturbed one.
  let commandBest = Infinity;
  let scriptBest = Infinity;
  let zip = "";
  for (let round = 0; round < ROUNDS; round += 1) {
    scriptBest = Math.min(scriptBest, viaScript());
    const outcome = await viaCommand();
    commandBest = Math.min(commandBest, outcome.seconds);
    zip = outcome.zip;
  }
  const entries = run("unzip", ["-Z1", zip]).trim().split("\n");
  if (entries.length !== takes.length + 1 || entries.at(-1) !== "exercise-notes.md")
    throw new Error(`unexpected archive entries: ${entries.join(", ")}`);

  const ratio = commandBest / scriptBest;
  console.log(
    `export: command ${commandBest.toFixed(2)} s, script ${scriptBest.toFixed(2)} s, ` +
      `ratio ${ratio.toFixed(2)}x (goal <= ${GOAL}x)`,
  );
} finally {
  await browser.close();
  await core.stop();
  await rm(home, { recursive: true, force: true });
}
