// A take filed under the longest exercise name the rules accept, in Chinese: 100 characters are
// 300 bytes in UTF-8, more than one name of the file system holds. The take is recorded from a
// phone, filed in the chooser, stored under a name that fits, and exported into the archive.
import { execFile } from "node:child_process";
import { mkdtemp, readdir, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as hold } from "node:timers/promises";
import { promisify } from "node:util";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { countExportReports, exportCompletes } from "./exportWait";
import { exerciseChooser, queueDialogAnswers } from "./harness";
import {
  liveCanvas,
  readQrCode,
  recorderReady,
  startLiveRig,
  waitForFrames,
  type LiveRig,
} from "./liveSession";
import { probeVideo } from "./recordedVideo";
import { addExercise, prepareSettings, sqlSelect, thumbnailsDir, videosDir } from "./takes";
import { WAIT_MS } from "./waits";

const run = promisify(execFile);

const TEST_TIMEOUT_MS = 600_000;
const NAME = "深蹲训练".repeat(25);
// One name of the file system, less the ".partial" the core assembles an upload under, and less
// what ".comment.txt" adds to an export entry's name for the comment file beside it.
const MAX_NAME_BYTES = 255 - 8;

const bytes = (text: string) => Buffer.byteLength(text, "utf8");

let rig: LiveRig;
let desktop: Page;
let scratch: string;

type VideoRow = { id: string; filename: string; thumbnail: string | null; timestamp: number };

describe("a take of a 100-character Chinese exercise name", { timeout: TEST_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    scratch = await mkdtemp(join(tmpdir(), "quorbis-long-name-"));
    rig = await startLiveRig();
    desktop = rig.desktop;
    await prepareSettings(desktop, {
      frameRate: 30,
      recordingEngine: "webcodecs",
      recordingCodec: "vp9",
      recordingResolution: "540p",
    });
    expect(NAME).toHaveLength(100);
    expect(bytes(NAME)).toBe(300);
    await addExercise(desktop, "long-chinese-name", NAME, 0);
    // The page read exercises and settings as it opened; a fresh load reads these.
    await desktop.reload();
  }, TEST_TIMEOUT_MS);

  afterAll(async () => {
    await rig?.dispose();
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  let take: VideoRow;

  it("is recorded, filed and stored under a name that fits", async () => {
    const code = desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg");
    await code.waitFor({ state: "visible", timeout: WAIT_MS });
    const url = await readQrCode(desktop, code);
    const since = rig.app.console.length;
    await rig.openPhone(url!, "autostart&camera=canvas&color=ff0000");
    await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    await waitForFrames(desktop, "Camera 1", 5);
    await recorderReady(rig, since);

    await desktop.keyboard.press(" ");
    await desktop.getByRole("timer", { name: "Recording time" }).waitFor({ timeout: WAIT_MS });
    await hold(2_000);
    await desktop.keyboard.press(" ");
    const chooser = exerciseChooser(desktop);
    await chooser.waitFor({ timeout: WAIT_MS });
    await desktop.keyboard.press("1");
    await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
    const id = new URL(desktop.url()).pathname.slice("/preview/".length);

    // The background upload ends, with its thumbnail when one was sampled, before either line.
    const outcome = () =>
      rig.app.console.find((line) =>
        /Video file saved in background|Background save failed/.test(line),
      );
    await expect.poll(outcome, { timeout: WAIT_MS }).toBeDefined();
    expect(outcome()).toContain("Video file saved in background");

    const [row] = await sqlSelect<VideoRow>(desktop, "SELECT * FROM videos WHERE id = ?", [id]);
    expect(row).toBeDefined();
    take = row!;
    expect(bytes(take.filename)).toBeLessThanOrEqual(MAX_NAME_BYTES);
    // The name starts with as much of the exercise as fits, in whole characters, and keeps the
    // start time and the extension.
    const slug = take.filename.replace(/-\d{4}(?:-\d{2}){5}-[A-Za-z]+\.webm$/, "");
    expect(slug).not.toBe(take.filename);
    expect(slug.length).toBeGreaterThan(50);
    expect(NAME.startsWith(slug)).toBe(true);

    expect(await readdir(videosDir(rig.core))).toEqual([take.filename]);
    const stored = await probeVideo(join(videosDir(rig.core), take.filename));
    expect(stored.streams.map((s) => s.codec)).toEqual(["vp9"]);
    if (take.thumbnail !== null) {
      expect((await stat(join(thumbnailsDir(rig.core), take.thumbnail))).size).toBeGreaterThan(0);
    }
  });

  it("keeps its name on the review page to one line, clear of the picture's top edge, whole on hover", async () => {
    const title = desktop.getByTestId("preview-exercise-name");
    await expect.poll(() => title.textContent(), { timeout: WAIT_MS }).toBe(NAME);
    const video = desktop.getByTestId("preview-video");
    await expect
      .poll(() => video.evaluate((element: HTMLVideoElement) => element.videoWidth), { timeout: WAIT_MS })
      .toBeGreaterThan(0);

    const shape = await title.evaluate((element) => ({
      height: element.getBoundingClientRect().height,
      lineHeight: parseFloat(getComputedStyle(element).lineHeight),
      cut: element.scrollWidth > element.clientWidth,
    }));
    expect(shape.height).toBeCloseTo(shape.lineHeight, 0);
    expect(shape.cut).toBe(true);

    // Points along the right half of the picture's top edge as object-contain places it (from just
    // past its middle, where the tab may end): none lies under the tab.
    const covered = await video.evaluate((element: HTMLVideoElement) => {
      const box = element.getBoundingClientRect();
      const scale = Math.min(box.width / element.videoWidth, box.height / element.videoHeight);
      const width = element.videoWidth * scale;
      const left = box.left + (box.width - width) / 2;
      const top = box.top + (box.height - element.videoHeight * scale) / 2 + 1;
      const points = Array.from({ length: 9 }, (_, i) => left + (width * (11 + i)) / 20);
      return points.filter((x) => document.elementFromPoint(x, top) !== element);
    });
    expect(covered).toEqual([]);

    await title.hover();
    const box = (await title.boundingBox())!;
    const hovered = await desktop.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.closest("[title]")?.getAttribute("title"),
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    expect(hovered).toBe(NAME);
  });

  it("is exported into the archive under an entry name that fits", async () => {
    await desktop.goto(`${rig.core.origin}/library`);
    const card = desktop.locator(`[data-video-card="${take.id}"]`);
    await card.waitFor({ timeout: WAIT_MS });
    // Dispatched on the button itself, so that no tooltip still fading out can take the click.
    await card.getByRole("button", { name: "Mark for export" }).dispatchEvent("click");
    await card.getByRole("button", { name: "Unmark for export" }).waitFor({ timeout: WAIT_MS });

    const destination = join(scratch, "review.zip");
    await queueDialogAnswers(rig.core, destination);
    await countExportReports(desktop);
    await desktop.getByRole("button", { name: /Review & Export/ }).click();
    await desktop.waitForSelector('[data-testid="export-dialog"][data-phase="idle"]', {
      timeout: WAIT_MS,
    });
    await desktop.getByRole("button", { name: "Save to Folder" }).click();
    await exportCompletes(desktop);

    await run("unzip", ["-tq", destination]);
    const { stdout: listing } = await run("unzip", ["-Z1", destination]);
    const [entry, notes, ...rest] = listing.trim().split("\n");
    expect([notes, ...rest]).toEqual(["exercise-notes.md"]);
    expect(bytes(entry!)).toBeLessThanOrEqual(MAX_NAME_BYTES);
    const iso = new Date(Number(take.timestamp) * 1000).toISOString();
    const stamp = `_${iso.slice(0, 10)}_${iso.slice(11, 19).replaceAll(":", "")}.mp4`;
    expect(entry!.endsWith(stamp)).toBe(true);
    const exercisePart = entry!.slice(0, -stamp.length);
    expect(exercisePart.length).toBeGreaterThan(50);
    expect(NAME.startsWith(exercisePart)).toBe(true);

    const extracted = join(scratch, "entry.mp4");
    await run("sh", ["-c", 'unzip -p "$1" "$2" > "$3"', "sh", destination, entry!, extracted]);
    const exported = await probeVideo(extracted);
    expect(exported.streams.find((s) => s.kind === "video")?.codec).toBe("h264");
  });
});
