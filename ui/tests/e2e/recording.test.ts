// The main road end to end: a phone paired from the QR code on the screen, takes recorded with
// Space, filed with a digit and found on disk as the settings asked; two phones side by side and
// exchanged; a take cancelled, a phone lost mid-take, and the other engine and codec. One rig for
// the file, in the order a user would go: the real bundle in the headless core, the signaling
// stand-in, and phones painting a colour as pages of the same browser.
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { setTimeout as hold } from "node:timers/promises";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chooseWithKey, exerciseChooser, pressUntilAt, takeToast, WAIT_MS } from "./harness";
import {
  installedRecorder,
  liveCanvas,
  liveCanvasPixel,
  readQrCode,
  startLiveRig,
  waitForFrames,
  type LiveRig,
  type Phone,
} from "./liveSession";
import { colourName, decodePicture, pixel, probeVideo, type ProbedVideo } from "./recordedVideo";
import { addExercise, prepareSettings, sqlSelect, thumbnailsDir, videosDir } from "./takes";

const FPS = 30;
const TAKE_SECONDS = 5;
// Long enough for a thumbnail (one is taken each second) and a picture from its middle.
const SHORT_TAKE_SECONDS = 2;
// A phone that closes its page says nothing: the desktop learns of it when the link's
// connectivity checks give up, which Chromium takes up to half a minute to do.
const LEAVE_TIMEOUT_MS = 30_000 + WAIT_MS;
// Several takes and phones per test on a loaded machine: a generous budget, so that only a take
// that never ends fails.
const TEST_TIMEOUT_MS = 600_000;

const phoneQuery = (colour: string) => `autostart&camera=canvas&color=${colour}`;
const RED = "ff0000";
const GREEN = "00ff00";

interface Point {
  x: number;
  y: number;
}

// Where each picture lies: one 16:9 phone fills the 1920 × 1080 canvas; two fill each half, 960 ×
// 540 at y = 270. The points sit in the painted colour, clear of the frame counter in the middle
// and the time strip along the bottom; the last of a pair lies in the black band above them.
const ONE_PHONE: Point[] = [{ x: 288, y: 216 }];
const TWO_PHONES: Point[] = [
  { x: 144, y: 378 },
  { x: 1104, y: 378 },
  { x: 960, y: 135 },
];
const scaled = (points: Point[], factor: number) =>
  points.map(({ x, y }) => ({ x: x * factor, y: y * factor }));

const RUNG_WIDTH: Record<number, number> = { 1080: 1920, 720: 1280, 540: 960, 360: 640, 240: 426 };

let rig: LiveRig;
let desktop: Page;

const FRAME_IN_FILE = "[E2E] The media recorder has written a frame";

// Chromium's media recorder hands over nothing until its encoder has taken its first frames,
// which at 1920 x 1080 in software can take many seconds on a busy machine, and frames still in
// the encoder at the stop are lost: a short take there ends with an empty file. The page notes on
// the console when the file so far holds a frame (a WebM cluster), so that a take can run until
// then.
async function noteFramesInFile(context: BrowserContext) {
  await context.addInitScript((line: string) => {
    const Recorder = window.MediaRecorder;
    const CLUSTER = [0x1f, 0x43, 0xb6, 0x75];
    const holdsCluster = (bytes: Uint8Array) =>
      bytes.some((_, at) => CLUSTER.every((byte, i) => bytes[at + i] === byte));
    window.MediaRecorder = class extends Recorder {
      constructor(...args: ConstructorParameters<typeof MediaRecorder>) {
        super(...args);
        let told = false;
        this.addEventListener("dataavailable", (event) => {
          void event.data.arrayBuffer().then((buffer) => {
            if (told || !holdsCluster(new Uint8Array(buffer))) return;
            told = true;
            console.log(line);
          });
        });
      }
    };
  }, FRAME_IN_FILE);
}
let pairingUrl: string;
const phones: { red?: Phone; green?: Phone } = {};

/** What the recorder's clock reported at the end of a take (its closing summary in the native log). */
interface ClockSummary {
  produced: number;
  encoded: number;
  dropped: number;
  /** Seconds the clock ran. */
  wall: number;
  /** Seconds of video: the produced frames at the frame rate. */
  video: number;
}

const SUMMARY =
  /Recording summary: produced=(\d+) encoded=(\d+) dropped=(\d+) .* wall=([\d.]+)s video=([\d.]+)s/;

/** Every closing summary in the native log so far, oldest first. */
async function closingSummaries(): Promise<ClockSummary[]> {
  const dir = join(rig.core.stateHome, "com.quorbis.desktop", "logs");
  const files = (await readdir(dir).catch(() => [])).filter((name) => name.endsWith(".log")).sort();
  const text = (await Promise.all(files.map((name) => readFile(join(dir, name), "utf8")))).join("\n");
  return [...text.matchAll(new RegExp(SUMMARY, "g"))].map((match) => {
    const [produced, encoded, dropped, wall, video] = match.slice(1).map(Number);
    return { produced: produced!, encoded: encoded!, dropped: dropped!, wall: wall!, video: video! };
  });
}

/** Where the record of the console and of the native log stood as a take began. */
interface TakeMarks {
  console: number;
  summaries: number;
  /** The test's clock just before the key that started it. */
  pressedAt: number;
}

/** The clock's closing summary of the take that began at `marks`. */
async function clockSummary(marks: TakeMarks): Promise<ClockSummary> {
  await expect
    .poll(async () => (await closingSummaries()).length, { timeout: WAIT_MS })
    .toBeGreaterThan(marks.summaries);
  return (await closingSummaries())[marks.summaries]!;
}

// The recorder that must be installed before the next take starts (after a mount, a new layout,
// an exchange), as `installedRecorder` names it, and the console line from which to look.
let recorderSince = 0;
let wantedRecorder = "";

/**
 * From now on, waits for a recorder of this engine, rate and number of placed cameras to be
 * installed before a take starts (after a mount, a new layout, an exchange).
 */
function expectRecorder(engine: "webcodecs" | "mediarecorder", cameras: number) {
  recorderSince = rig.app.console.length;
  wantedRecorder = `${engine} @ ${FPS}fps with ${cameras} cameras`;
}

async function recorderInstalled() {
  const lines = () => rig.app.console.slice(recorderSince);
  await expect
    .poll(() => installedRecorder(lines()), { timeout: WAIT_MS })
    .toBe(wantedRecorder)
    .catch((error: Error) => {
      // What the recorders said, which tells why none was installed.
      const said = lines().filter((line) => /RECORD|Recorder|setup/i.test(line)).slice(-30);
      throw new Error(`${error.message}\n${said.join("\n")}`);
    });
}

async function startTake(): Promise<TakeMarks> {
  await recorderInstalled();
  const marks = {
    console: rig.app.console.length,
    summaries: (await closingSummaries()).length,
    pressedAt: Date.now(),
  };
  await desktop.keyboard.press(" ");
  await desktop.getByRole("timer", { name: "Recording time" }).waitFor();
  return marks;
}

async function recordTake(seconds: number): Promise<TakeMarks> {
  const marks = await startTake();
  await hold(seconds * 1000);
  await desktop.keyboard.press(" ");
  return marks;
}

const chooser = () => exerciseChooser(desktop);

interface FiledTake {
  id: string;
  marks: TakeMarks;
  /** The test's clock once the chooser was shown, the take's file in. */
  chooserShownAt: number;
}

/** Files the take in the chooser with a digit; resolves once the review page opens. */
async function fileTake(marks: TakeMarks, digit: string): Promise<FiledTake> {
  await chooser().waitFor();
  const chooserShownAt = Date.now();
  await chooseWithKey(desktop, digit);
  await desktop.waitForURL(/\/preview\/video-/);
  return { id: new URL(desktop.url()).pathname.slice("/preview/".length), marks, chooserShownAt };
}

type VideoRow = Record<string, unknown> & { filename: string; thumbnail: string | null };

/** The files in "videos"; none before the first take has been saved. */
const videoFiles = () =>
  readdir(videosDir(rig.core)).catch((error: NodeJS.ErrnoException) => {
    if (error.code === "ENOENT") return [];
    throw error;
  });

const videoRows = () => sqlSelect<VideoRow>(desktop, "SELECT * FROM videos ORDER BY id");

const UPLOAD_ENDED = /\[RECORDING_WORKFLOW\] (Video file saved in background|Background save failed)/;

/**
 * The take's row and file once its upload has ended. The row names a thumbnail exactly when one
 * was sampled during the take: sampling is one frame a second on the page's main thread, and a
 * short take on a saturated one may have had none.
 */
async function storedTake({ id, marks }: FiledTake): Promise<{ row: VideoRow; path: string; sampled: boolean }> {
  const since = () => rig.app.console.slice(marks.console);
  await expect.poll(() => since().some((line) => UPLOAD_ENDED.test(line)), { timeout: WAIT_MS }).toBe(true);
  // A failed upload says why in the store's lines.
  const said = since().filter((line) => /\[NATIVE_LIBRARY\]|\[RECORDING_WORKFLOW\]|\[CFR_RECORDING\]/.test(line));
  expect(since().filter((line) => UPLOAD_ENDED.test(line)), said.join("\n")).toEqual([
    "log: [RECORDING_WORKFLOW] Video file saved in background",
  ]);
  const [row] = await sqlSelect<VideoRow>(desktop, "SELECT * FROM videos WHERE id = ?", [id]);
  expect(row).toBeDefined();
  const sampled = since().some((line) => line.includes("[THUMBNAIL] Captured frame at"));
  expect(row!.thumbnail).toBe(sampled ? `${id}.jpg` : null);
  return { row: row!, path: join(videosDir(rig.core), row!.filename), sampled };
}

async function backToLiveView(recorder: Parameters<typeof expectRecorder> = ["webcodecs", 1]) {
  expectRecorder(...recorder);
  await pressUntilAt(desktop, "Escape", "/");
  await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
}

/** The colours at points of the live canvas's 1920 × 1080 picture. */
async function canvasColours(points: Point[]) {
  const colours: string[] = [];
  for (const { x, y } of points) {
    const { r, g, b } = await liveCanvasPixel(desktop, x / 1920, y / 1080);
    colours.push(colourName([r, g, b]));
  }
  return colours;
}

/** The colours at the points of the recorded picture in the middle of the take. */
async function recordedColours(path: string, video: ProbedVideo, points: Point[]) {
  const { width, height } = video.streams[0]!;
  const last = video.packets.at(-1)!.pts;
  const picture = await decodePicture(path, last / 2, { width: width!, height: height! });
  return points.map(({ x, y }) => colourName(pixel(picture, x, y)));
}

const streamsOf = (video: ProbedVideo) =>
  video.streams.map(({ kind, codec, width, height }) => [kind, codec, width, height]);

function firstOutOfOrder(times: number[]): number | null {
  const at = times.findIndex((time, i) => i > 0 && time <= times[i - 1]!);
  return at === -1 ? null : at;
}

const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const two = (value: number) => String(value).padStart(2, "0");

/** The name a take started at `date` (local time) gets: slug-YYYY-MM-DD-HH-MM-SS-Weekday.ext. */
function takeName(slug: string, date: Date, extension: string) {
  const parts = [
    date.getFullYear(),
    two(date.getMonth() + 1),
    two(date.getDate()),
    two(date.getHours()),
    two(date.getMinutes()),
    two(date.getSeconds()),
    WEEKDAYS[date.getDay()],
  ];
  return `${slug}-${parts.join("-")}.${extension}`;
}

describe("recording takes on the live view", { timeout: TEST_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    rig = await startLiveRig({ prepareDesktop: noteFramesInFile });
    desktop = rig.desktop;
    await prepareSettings(desktop, {
      frameRate: FPS,
      recordingEngine: "webcodecs",
      recordingCodec: "vp9",
      recordingResolution: "540p",
    });
    await addExercise(desktop, "squat", "Squat", 0);
    await addExercise(desktop, "knee-bend-left", "Knee Bend (Left)", 1);
    // The page read exercises and settings as it opened; a fresh load reads these.
    await desktop.reload();
  }, TEST_TIMEOUT_MS);

  afterAll(async () => {
    await rig?.dispose();
  });

  it("pairs a phone from the QR code on the pairing screen, which gives way to its live picture", async () => {
    const heading = desktop.getByRole("heading", { name: "Connect Your Phone" });
    await heading.waitFor({ timeout: WAIT_MS });
    const code = desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg");
    await code.waitFor({ state: "visible", timeout: WAIT_MS });
    const url = await readQrCode(desktop, code);
    expect(url).toMatch(/\/connect\/[^/]+$/);
    pairingUrl = url!;

    expectRecorder("webcodecs", 1);
    phones.red = await rig.openPhone(pairingUrl, phoneQuery(RED));
    await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    await heading.waitFor({ state: "hidden", timeout: WAIT_MS });
    await expect.poll(() => canvasColours(ONE_PHONE), { timeout: WAIT_MS }).toEqual(["red"]);
    await waitForFrames(desktop, "Camera 1", 5);
  });

  let mainTake: FiledTake;

  it("records from one Space to the next, asks for the exercise, files it with a digit and plays it", async () => {
    mainTake = await fileTake(await recordTake(TAKE_SECONDS), "2");
    expect(mainTake.id).toMatch(/^video-\d{13}-[0-9a-z]{9}$/);

    const preview = desktop.getByTestId("preview-video");
    await expect.poll(() => preview.evaluate((video: HTMLVideoElement) => video.currentSrc)).toMatch(/^blob:/);
    await expect
      .poll(() => preview.evaluate((video: HTMLVideoElement) => video.currentTime), { timeout: WAIT_MS })
      .toBeGreaterThan(0.5);
  });

  it("stores the take as set: VP9 WebM at 540p and 30 fps without sound, its thumbnail and its row", async () => {
    const { id, marks, chooserShownAt } = mainTake;
    const { row, path, sampled } = await storedTake(mainTake);
    const video = await probeVideo(path);
    expect(video.format).toContain("webm");
    expect(streamsOf(video)).toEqual([["video", "vp9", 960, 540]]);
    expect(video.streams[0]!.frameRate).toBe(`${FPS}/1`);

    // The file against the recorder's clock: every frame the clock made is in the file or was
    // dropped (the encoder may fall behind on a busy machine, and then frames go), every frame
    // keeps its place on the clock's grid, and the clock never ran ahead of the time it had.
    // Nor did it fall far behind: a clock late by more than two periods gives those periods up
    // uncounted, so a busy machine makes fewer frames than the span owes, but never as few as
    // half of them, which is all that a clock running at half speed makes.
    const clock = await clockSummary(marks);
    expect(clock.encoded + clock.dropped).toBe(clock.produced);
    expect(video.packets).toHaveLength(clock.encoded);
    expect(clock.produced).toBeLessThanOrEqual(clock.wall * FPS + 1);
    expect(clock.produced).toBeGreaterThan((clock.wall * FPS) / 2);
    expect(Math.abs(clock.video - clock.produced / FPS)).toBeLessThanOrEqual(0.01);
    const frames = video.packets.map((packet) => Math.round(packet.pts * FPS));
    // WebM keeps times in whole milliseconds.
    const offGrid = video.packets.filter((packet, i) => Math.abs(packet.pts - frames[i]! / FPS) > 0.0011);
    expect(offGrid).toEqual([]);
    expect(firstOutOfOrder(frames)).toBeNull();
    expect(frames[0]).toBe(0);
    expect(frames.at(-1)!).toBeLessThan(clock.produced);
    // A key frame every two seconds of the clock, the first frame one of them.
    const keyFrames = frames.filter((_, i) => video.packets[i]!.key);
    expect(keyFrames).toEqual(frames.filter((frame) => frame % (2 * FPS) === 0));
    expect(keyFrames[0]).toBe(0);

    expect(await videoFiles()).toEqual([row.filename]);
    if (sampled) {
      const thumbnail = await probeVideo(join(thumbnailsDir(rig.core), `${id}.jpg`));
      expect(streamsOf(thumbnail)).toEqual([["video", "mjpeg", 640, 360]]);
    }

    const startedAt = new Date(Number(row.timestamp) * 1000);
    expect(row).toMatchObject({
      exercise_id: "knee-bend-left",
      filename: takeName("knee-bend-left", startedAt, "webm"),
      bookmarked_for_physio: 0,
      marked_for_export: 0,
    });
    // At least the video the file holds, and no longer than from the key that started the take
    // to the file's arrival.
    expect(Number(row.duration)).toBeGreaterThanOrEqual(clock.video - 0.01);
    expect(Number(row.duration)).toBeLessThanOrEqual((chooserShownAt - marks.pressedAt) / 1000);
  });

  it("throws a take cancelled with Escape away: no chooser, no row, no file", async () => {
    await backToLiveView();
    const rowsBefore = await videoRows();
    const filesBefore = await videoFiles();
    const cancelled = desktop.waitForEvent("console", {
      predicate: (line) => line.text().includes("[CFR_RECORDING] Cancelled"),
      timeout: WAIT_MS,
    });
    await startTake();
    await hold(1_500);
    await desktop.keyboard.press("Escape");
    await cancelled;
    await desktop.getByRole("timer", { name: "Recording time" }).waitFor({ state: "hidden" });

    expect(await chooser().count()).toBe(0);
    expect(new URL(desktop.url()).pathname).toBe("/");
    expect(await videoRows()).toEqual(rowsBefore);
    expect(await videoFiles()).toEqual(filesBefore);
  });

  it("records each phone in its half of Both Cameras, exchanged by U from the next take on", async () => {
    expectRecorder("webcodecs", 2);
    phones.green = await rig.openPhone(pairingUrl, phoneQuery(GREEN));
    await desktop.keyboard.press("3");
    await expect
      .poll(() => canvasColours(TWO_PHONES), { timeout: WAIT_MS })
      .toEqual(["red", "green", "black"]);
    const { path: inOrder } = await storedTake(await fileTake(await recordTake(SHORT_TAKE_SECONDS), "1"));
    const inOrderVideo = await probeVideo(inOrder);
    expect(streamsOf(inOrderVideo)).toEqual([["video", "vp9", 960, 540]]);
    expect(await recordedColours(inOrder, inOrderVideo, scaled(TWO_PHONES, 0.5))).toEqual([
      "red",
      "green",
      "black",
    ]);

    await backToLiveView(["webcodecs", 2]);
    await recorderInstalled();
    // The exchange rebuilds the recorder: the take must wait for the new one.
    expectRecorder("webcodecs", 2);
    await desktop.keyboard.press("u");
    await expect
      .poll(() => canvasColours(TWO_PHONES), { timeout: WAIT_MS })
      .toEqual(["green", "red", "black"]);
    const exchangeMarks = await startTake();
    // During a take U changes the screen only.
    await desktop.keyboard.press("u");
    await expect
      .poll(() => canvasColours(TWO_PHONES), { timeout: WAIT_MS })
      .toEqual(["red", "green", "black"]);
    await hold(SHORT_TAKE_SECONDS * 1000);
    await desktop.keyboard.press(" ");
    const { path: exchanged } = await storedTake(await fileTake(exchangeMarks, "1"));
    const exchangedVideo = await probeVideo(exchanged);
    expect(await recordedColours(exchanged, exchangedVideo, scaled(TWO_PHONES, 0.5))).toEqual([
      "green",
      "red",
      "black",
    ]);
  });

  it("goes on recording when a phone closes mid-take, warns, and still files the take", async () => {
    await backToLiveView(["webcodecs", 2]);
    const marks = await startTake();
    await phones.red!.close();
    await takeToast(desktop, "Camera disconnected", LEAVE_TIMEOUT_MS);
    await expect(desktop.getByRole("timer", { name: "Recording time" }).isVisible()).resolves.toBe(true);
    await desktop.keyboard.press(" ");
    const { row, path } = await storedTake(await fileTake(marks, "1"));
    expect(row.exercise_id).toBe("squat");
    expect((await probeVideo(path)).packets.length).toBeGreaterThan(0);
  });

  it("shows moving pictures again after a visit to the library, and records H.264 MP4 at the rung auto picks", async () => {
    await backToLiveView();
    await pressUntilAt(desktop, "l", "/library");
    // Read by the live view when it mounts again.
    await prepareSettings(desktop, { recordingCodec: "h264", recordingResolution: "auto" });
    const logSince = rig.core.stdout.length;
    await backToLiveView();
    await waitForFrames(desktop, "Camera 1", 5);
    await expect.poll(() => canvasColours(ONE_PHONE), { timeout: WAIT_MS }).toEqual(["green"]);

    const { path } = await storedTake(await fileTake(await recordTake(SHORT_TAKE_SECONDS), "1"));
    // The installed recorder's probe: the last at this rate (its threshold is 1.2 x fps) before
    // the take; preparations that lost to it may report theirs later.
    const log = rig.core.stdout.slice(logSince);
    const started = log.findIndex((line) => line.includes("[CFR_RECORDING] Recording started"));
    const chosen = log
      .slice(0, started)
      .filter((line) => line.includes("Adaptive resolution") && line.includes(`${FPS * 1.2}fps`))
      .map((line) => /Adaptive resolution: (?:\d+p -> )?(\d+)p/.exec(line)?.[1])
      .at(-1);
    expect(chosen).toBeDefined();
    const video = await probeVideo(path);
    expect(path.endsWith(".mp4")).toBe(true);
    expect(video.format).toContain("mp4");
    expect(streamsOf(video)).toEqual([["video", "h264", RUNG_WIDTH[Number(chosen)], Number(chosen)]]);
    expect(firstOutOfOrder(video.packets.map((packet) => packet.pts))).toBeNull();
  });

  it("records with the media-recorder engine: a WebM of the first type it offers, at full size", async () => {
    await prepareSettings(desktop, { recordingEngine: "mediarecorder" });
    await backToLiveView(["mediarecorder", 1]);
    const marks = await startTake();
    await hold(SHORT_TAKE_SECONDS * 1000);
    await expect
      .poll(() => rig.app.console.slice(marks.console).some((line) => line.endsWith(FRAME_IN_FILE)))
      .toBe(true);
    await desktop.keyboard.press(" ");
    const { path } = await storedTake(await fileTake(marks, "1"));
    expect(path.endsWith(".webm")).toBe(true);
    const video = await probeVideo(path);
    expect(video.format).toContain("webm");
    expect(streamsOf(video)).toEqual([["video", "vp9", 1920, 1080]]);
    expect(await recordedColours(path, video, ONE_PHONE)).toEqual(["green"]);
  });
});
