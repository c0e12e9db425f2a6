// A take waiting in the live view's chooser exists only in memory. That chooser shows the take's
// thumbnail to the eye and offers no way off the page, where the take would be lost; the review
// page's chooser, on a filed take, still leads to the active list's settings. One rig for the
// file: the real bundle in the headless core, the signaling stand-in and a phone painting a colour.
import { setTimeout as hold } from "node:timers/promises";
import type { Dialog, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { exerciseChooser } from "./harness";
import {
  liveCanvas,
  readQrCode,
  recorderReady,
  startLiveRig,
  waitForFrames,
  type LiveRig,
} from "./liveSession";
import { addExercise, prepareSettings, sqlExecute, sqlSelect } from "./takes";
import { WAIT_MS } from "./waits";

const TEST_TIMEOUT_MS = 600_000;
const TAKE_SECONDS = 3;
const LIST_NAME = "Knee";

let rig: LiveRig;
let desktop: Page;
let takeId: string;

const chooser = () => exerciseChooser(desktop);
const consoleSince = (since: number, pattern: RegExp) =>
  rig.app.console.slice(since).some((line) => pattern.test(line));

/** What a person sees of the chooser's preview: whether it has a decoded picture, and its opacity. */
const previewSeen = () =>
  desktop.evaluate(() => {
    const image = document.querySelector<HTMLImageElement>('[role="dialog"] img[alt="Video preview"]');
    if (!image) return null;
    return { width: image.complete ? image.naturalWidth : 0, opacity: getComputedStyle(image).opacity };
  });

/**
 * Records a take until it is at least `seconds` long and the page has sampled a thumbnail for it
 * (one a second, which a busy page may take late), then stops it.
 */
async function recordTake(seconds: number) {
  const since = rig.app.console.length;
  await desktop.keyboard.press(" ");
  await desktop.getByRole("timer", { name: "Recording time" }).waitFor({ timeout: WAIT_MS });
  await hold(seconds * 1000);
  await expect
    .poll(() => consoleSince(since, /\[THUMBNAIL\] Captured frame/), { timeout: WAIT_MS })
    .toBe(true);
  await desktop.keyboard.press(" ");
}

describe("a take waiting for its exercise", { timeout: TEST_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    rig = await startLiveRig();
    desktop = rig.desktop;
    await addExercise(desktop, "squat", "Squat", 0);
    await addExercise(desktop, "lunge", "Lunge", 1);
    await sqlExecute(desktop, "INSERT INTO exercise_lists (id, name, display_order) VALUES (?, ?, 0)", [
      "knee",
      LIST_NAME,
    ]);
    for (const [order, id] of ["lunge", "squat"].entries()) {
      await sqlExecute(
        desktop,
        "INSERT INTO exercise_list_items (list_id, exercise_id, display_order) VALUES (?, ?, ?)",
        ["knee", id, order],
      );
    }
    await prepareSettings(desktop, { recordingEngine: "webcodecs", activeListId: "knee" });
    // The page read exercises and settings as it opened; a fresh load reads these.
    await desktop.reload();

    const code = desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg");
    await code.waitFor({ state: "visible", timeout: WAIT_MS });
    const url = await readQrCode(desktop, code);
    expect(url).toMatch(/\/connect\/[^/]+$/);
    const since = rig.app.console.length;
    await rig.openPhone(url!, "autostart&camera=canvas&color=ff0000");
    await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    await waitForFrames(desktop, "Camera 1", 5);
    await recorderReady(rig, since);
  }, TEST_TIMEOUT_MS);

  afterAll(async () => {
    await rig?.dispose();
  });

  it("shows its thumbnail in the live view's chooser: decoded and opaque", async () => {
    await recordTake(TAKE_SECONDS);
    await chooser().waitFor({ timeout: WAIT_MS });
    await expect.poll(previewSeen, { timeout: WAIT_MS }).toEqual({ width: 640, opacity: "1" });
  });

  it("makes closing the window ask first, and is kept when the user stays", async () => {
    const asked = new Promise<Dialog | "closed without asking">((done) => {
      desktop.once("dialog", done);
      desktop.once("close", () => done("closed without asking"));
    });
    await desktop.close({ runBeforeUnload: true });
    const dialog = await asked;
    if (typeof dialog === "string") throw new Error(dialog);
    expect(dialog.type()).toBe("beforeunload");
    await dialog.dismiss();
    await expect.poll(previewSeen, { timeout: WAIT_MS }).toEqual({ width: 640, opacity: "1" });
    expect(desktop.isClosed()).toBe(false);
  });

  it("is offered no way off the live view, where it would be lost, and is filed with a digit", async () => {
    const listLine = chooser().getByText("Active list").locator("..");
    expect(await listLine.getByText(LIST_NAME, { exact: true }).count()).toBe(1);
    expect(await chooser().getByRole("button", { name: LIST_NAME }).count()).toBe(0);

    await desktop.keyboard.press("1");
    await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
    takeId = new URL(desktop.url()).pathname.slice("/preview/".length);
    const rows = await sqlSelect<{ exercise_id: string }>(desktop, "SELECT exercise_id FROM videos WHERE id = ?", [
      takeId,
    ]);
    // The active list's first exercise.
    expect(rows).toEqual([{ exercise_id: "lunge" }]);
  });

  it("keeps the way to the active list in the review page's chooser, where the take is filed", async () => {
    await desktop.getByTestId("preview-page").waitFor({ timeout: WAIT_MS });
    // The page binds its keys a moment after it shows; X only opens the chooser.
    for (let attempt = 0; !(await chooser().isVisible()); attempt++) {
      if (attempt === 10) throw new Error("X did not open the chooser on the review page");
      await desktop.keyboard.press("x");
      await chooser().waitFor({ timeout: 5_000 }).catch(() => {});
    }
    await chooser().getByRole("button", { name: LIST_NAME }).click();
    await desktop.waitForURL("**/settings?section=exercises&exerciseView=lists", { timeout: WAIT_MS });
    const knee = desktop.getByRole("region", { name: "Lists" }).locator('[data-row-id="knee"]');
    await knee.getByText("Active", { exact: true }).waitFor({ timeout: WAIT_MS });
    expect(await sqlSelect(desktop, "SELECT id FROM videos WHERE id = ?", [takeId])).toHaveLength(1);
  });

  it("lets the window close without asking once its file is saved", async () => {
    await vi.waitFor(
      () => expect(consoleSince(0, /\[RECORDING_WORKFLOW\] Video file saved in background/)).toBe(true),
      { timeout: WAIT_MS, interval: 100 },
    );
    const closes = await desktop.evaluate(() =>
      window.dispatchEvent(new Event("beforeunload", { cancelable: true })),
    );
    expect(closes).toBe(true);
  });
});
