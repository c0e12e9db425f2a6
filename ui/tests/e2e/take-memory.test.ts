// What a filed take leaves behind in the page: once it is uploaded and its review page is left, its
// file is let go (its object URL no longer loads) and no copy of the review page stays alive;
// a take whose background save fails takes its review page with it. One rig for the file: the
// real bundle in the headless core, the signaling stand-in and a phone painting a colour.
import { stat } from "node:fs/promises";
import { join } from "node:path";
import { setTimeout as hold } from "node:timers/promises";
import type { CDPSession, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  installedRecorder,
  liveCanvas,
  readQrCode,
  startLiveRig,
  type LiveRig,
} from "./liveSession";
import { videoLoads } from "../../../testing/live-page/readers.mjs";
import { exerciseChooser, pressUntilAt } from "./harness";
import { addExercise, prepareSettings, sqlSelect, videosDir } from "./takes";
import { WAIT_MS } from "./waits";

const FPS = 30;
const TAKE_SECONDS = 2;
const RECORDER = `webcodecs @ ${FPS}fps with 1 cameras`;
const REVIEW_VISITS = 4;
const SAVE_FAILED = "Failed to save recording. Please record again.";
const TEST_TIMEOUT_MS = 600_000;

let rig: LiveRig;
let desktop: Page;
let cdp: CDPSession;
let recorderSince = 0;

const chooser = () => exerciseChooser(desktop);
const path = () => new URL(desktop.url()).pathname;

async function backToLiveView() {
  recorderSince = rig.app.console.length;
  await pressUntilAt(desktop, "Escape", "/");
  await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
}

/** Records a take and files it with the first exercise; resolves with the take's id. */
async function recordAndFile(): Promise<string> {
  await expect
    .poll(() => installedRecorder(rig.app.console.slice(recorderSince)), { timeout: WAIT_MS })
    .toBe(RECORDER);
  await desktop.keyboard.press(" ");
  await desktop.getByRole("timer", { name: "Recording time" }).waitFor({ timeout: WAIT_MS });
  await hold(TAKE_SECONDS * 1000);
  await desktop.keyboard.press(" ");
  await chooser().waitFor({ timeout: WAIT_MS });
  const since = rig.app.console.length;
  await desktop.keyboard.press("1");
  let id: string | undefined;
  await expect
    .poll(
      () =>
        (id = rig.app.console
          .slice(since)
          .map((line) => /Metadata saved, ID: (video-\S+)/.exec(line)?.[1])
          .find(Boolean)),
      { timeout: WAIT_MS },
    )
    .toBeDefined();
  return id!;
}

/** The review page's picture, once it plays from the take's file in memory. */
async function reviewedBlobUrl(): Promise<string> {
  const video = desktop.getByTestId("preview-video");
  let src = "";
  await expect
    .poll(async () => (src = await video.evaluate((element: HTMLVideoElement) => element.currentSrc)), {
      timeout: WAIT_MS,
    })
    .toMatch(/^blob:/);
  return src;
}

// The workflow's word that the upload ended, after the take was filed (one upload runs at a time
// here). Whether the take got a thumbnail depends on the sampling's timing, so that is not asked.
const uploadEnded = (id: string) =>
  expect
    .poll(
      () => {
        const filed = rig.app.console.findIndex((line) => line.includes(`Metadata saved, ID: ${id}`));
        return filed >= 0 && rig.app.console.slice(filed).some((line) => line.includes("Video file saved in background"));
      },
      { timeout: WAIT_MS },
    )
    .toBe(true);

// Whether a video element can still load `url`, that is whether the page still keeps its file.
const loads = (url: string) => desktop.evaluate(videoLoads, url);

// Reduces every live object of the page that has `prototype` in its chain with `reduce`. Asking
// the heap for its objects collects the garbage first, so only what something still holds counts.
async function reduceLiveObjects(prototype: string, reduce: string): Promise<number> {
  await cdp.send("HeapProfiler.collectGarbage");
  const { result: found } = await cdp.send("Runtime.evaluate", { expression: prototype, objectGroup: "heap" });
  const { objects } = await cdp.send("Runtime.queryObjects", {
    prototypeObjectId: found.objectId!,
    objectGroup: "heap",
  });
  const { result } = await cdp.send("Runtime.callFunctionOn", {
    objectId: objects.objectId!,
    functionDeclaration: `function () { return this.reduce(${reduce}, 0); }`,
    returnByValue: true,
  });
  await cdp.send("Runtime.releaseObjectGroup", { objectGroup: "heap" });
  return result.value as number;
}

/** Elements of the review page's timeline alive but out of the document. */
const detachedTimelines = () =>
  reduceLiveObjects(
    "HTMLDivElement.prototype",
    "(count, div) => count + (!div.isConnected && div.dataset.testid === 'timeline' ? 1 : 0)",
  );

/**
 * Files that scripts of the page still hold, of exactly `size` bytes (File.prototype is among the
 * objects, without a size). An object URL keeps a file's bytes, not its object.
 */
const blobsOfSize = (size: number) =>
  reduceLiveObjects(
    "Blob.prototype",
    `(count, blob) => count + (blob !== File.prototype && blob.size === ${size} ? 1 : 0)`,
  );

describe("what a filed take leaves in the page", { timeout: TEST_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    rig = await startLiveRig();
    desktop = rig.desktop;
    await prepareSettings(desktop, {
      frameRate: FPS,
      recordingEngine: "webcodecs",
      recordingCodec: "vp9",
      recordingResolution: "540p",
    });
    await addExercise(desktop, "squat", "Squat", 0);
    // The page read exercises and settings as it opened; a fresh load reads these.
    recorderSince = rig.app.console.length;
    await desktop.reload();
    const code = desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg");
    await code.waitFor({ state: "visible", timeout: WAIT_MS });
    const url = await readQrCode(desktop, code);
    await rig.openPhone(url!, "autostart&camera=canvas&size=640x360&color=ff0000");
    await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    cdp = await desktop.context().newCDPSession(desktop);
  }, TEST_TIMEOUT_MS);

  afterAll(async () => {
    await rig?.dispose();
  });

  it("keeps the take's file while the review page shows it, and lets go of it once left", async () => {
    const id = await recordAndFile();
    await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
    const url = await reviewedBlobUrl();
    await uploadEnded(id);
    expect(await loads(url)).toBe(true);

    await backToLiveView();
    await expect.poll(() => loads(url), { timeout: WAIT_MS }).toBe(false);
    // Nor does any script still hold the file (the upload's arguments, say) once it has ended.
    const [row] = await sqlSelect<{ filename: string }>(desktop, "SELECT filename FROM videos WHERE id = ?", [id]);
    const { size } = await stat(join(videosDir(rig.core), row!.filename));
    await expect.poll(() => blobsOfSize(size), { timeout: WAIT_MS }).toBe(0);
  });

  it("leaves no copy of the review page alive after visit upon visit", async () => {
    const counts: number[] = [];
    for (let visit = 0; visit < REVIEW_VISITS; visit++) {
      const id = await recordAndFile();
      await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
      await desktop.locator('[data-testid="preview-video"].opacity-100').waitFor({ timeout: WAIT_MS });
      await uploadEnded(id);
      await backToLiveView();
      counts.push(await detachedTimelines());
    }
    // A page just left may still be on its way out; what stays is what something holds.
    await expect.poll(detachedTimelines, { timeout: WAIT_MS }).toBeLessThanOrEqual(counts[0]!);
  });

  it.each([
    ["before its review page has shown", "at once"],
    ["while its review page shows it", "once shown"],
  ] as const)("takes the review page away when the background save fails %s", async (_case, when) => {
    const restore = await failSaves(when);
    try {
      const visited: string[] = [];
      const onNavigated = (frame: { url(): string }) => visited.push(new URL(frame.url()).pathname);
      desktop.on("framenavigated", onNavigated);
      const id = await recordAndFile();
      recorderSince = rig.app.console.length;
      await desktop.getByText(SAVE_FAILED).waitFor({ timeout: WAIT_MS });
      await expect
        .poll(async () => path() === "/" && (await desktop.getByTestId("preview-page").count()) === 0, {
          timeout: WAIT_MS,
        })
        .toBe(true);
      desktop.off("framenavigated", onNavigated);
      expect(visited).toContain(`/preview/${id}`);
      expect(await sqlSelect(desktop, "SELECT id FROM videos WHERE id = ?", [id])).toEqual([]);
      await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    } finally {
      await restore();
    }
  });
});

/**
 * Makes the core refuse every slice of a take, as a full disk would: `at once`, or only once the
 * review page shows a picture (so that the failure finds it open). Returns what lifts it.
 */
async function failSaves(when: "at once" | "once shown"): Promise<() => Promise<void>> {
  await desktop.evaluate((delayed) => {
    const core = window.__QUORBIS__!.core;
    const original = core.invoke;
    const shown = () =>
      new Promise<void>((resolve) => {
        const look = () =>
          document.querySelector('[data-testid="preview-video"]') ? resolve() : setTimeout(look, 50);
        look();
      });
    core.invoke = async (command: string, args?: Record<string, unknown>) => {
      if (command !== "save_video_file") return original(command, args);
      if (delayed) await shown();
      throw "Failed to write video chunk: No space left on device (os error 28)";
    };
    (window as unknown as { __restoreInvoke?: () => void }).__restoreInvoke = () => {
      core.invoke = original;
    };
  }, when === "once shown");
  return async () => {
    await desktop.evaluate(() => (window as unknown as { __restoreInvoke: () => void }).__restoreInvoke());
  };
}
