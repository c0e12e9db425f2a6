import { beforeAll, describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { appForSuite, chooseWithKey } from "./harness";
import { addExercise, failCommand, prepareSettings, seedTake, sqlSelect } from "./takes";

const media = inject("testMedia");
const FRAME = 1 / 60;

const rig = appForSuite();
let page: Page;

const TAKES = {
  webm: { id: "video-1700000000000-webmtake1", file: media.webm },
  mp4: { id: "video-1700000000001-mp4take01", file: media.mp4 },
} as const;

beforeAll(async () => {
  page = rig.page;
  // Paused on arrival, so that positions only move when a key moves them.
  await prepareSettings(page, { autoplayVideoOnPreview: false, showPhysioBookmarks: true });
  await addExercise(page, "squat", "Squat", 0);
  await addExercise(page, "lunge", "Lunge", 1);
  for (const take of Object.values(TAKES)) {
    await seedTake(page, {
      ...take,
      exerciseId: "squat",
      timestamp: Date.now() - 60_000,
      duration: media.seconds,
      thumbnail: media.jpeg,
    });
  }
});

const element = () => page.locator('[data-testid="preview-video"]');
const videoState = () =>
  element().evaluate((video: HTMLVideoElement) => ({
    currentTime: video.currentTime,
    duration: video.duration,
    playbackRate: video.playbackRate,
    paused: video.paused,
    src: video.currentSrc,
  }));
const row = async (id: string) =>
  (await sqlSelect<Record<string, unknown>>(page, "SELECT * FROM videos WHERE id = ?", [id]))[0];

/** Opens the take and waits until the page has its length and its trim (the picture shows). */
async function openTake(id: string) {
  await page.goto(`${rig.core.origin}/preview/${id}`);
  await page.waitForSelector('[data-testid="preview-video"].opacity-100');
}

describe.each(Object.entries(TAKES))("a %s take", (_kind, take) => {
  it("plays from the asset address with its real length, from the start", async () => {
    await openTake(take.id);
    const state = await videoState();
    expect(state.src.startsWith(`${rig.core.origin}/__fw/asset/`)).toBe(true);
    expect(Math.abs(state.duration - media.seconds)).toBeLessThan(0.1);
    expect(state.currentTime).toBe(0);
    await expect
      .poll(() => page.getByTestId("playback-time").textContent())
      .toBe(`0:00 / 0:0${Math.floor(state.duration)}`);
    await element().evaluate((video: HTMLVideoElement) => video.play());
    await page.waitForFunction(
      () => (document.querySelector("video")?.currentTime ?? 0) > 0.2,
    );
  });

  it("steps one frame with the arrows and half a second with Shift", async () => {
    await openTake(take.id);
    await page.keyboard.press("ArrowRight");
    expect((await videoState()).currentTime).toBeCloseTo(FRAME, 5);
    await page.keyboard.press("Shift+ArrowRight");
    expect((await videoState()).currentTime).toBeCloseTo(FRAME + 0.5, 5);
    await page.keyboard.press("ArrowLeft");
    expect((await videoState()).currentTime).toBeCloseTo(0.5, 5);
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Shift+ArrowLeft");
    expect((await videoState()).currentTime).toBe(0);
    expect((await videoState()).paused).toBe(true);
  });
});

describe("speeds", () => {
  it.each([
    [["2"], 2],
    [["2", "Shift+Period"], 2.5],
    [["4", "Shift+Period"], 4],
    [["1", "Shift+Comma", "Shift+Comma"], 0.5],
    [["1", "Shift+Comma", "Shift+Comma", "Shift+Comma", "Shift+Comma"], 0.25],
  ])("%j gives %s", async (keys, rate) => {
    await openTake(TAKES.mp4.id);
    for (const key of keys) await page.keyboard.press(key);
    await expect.poll(async () => (await videoState()).playbackRate).toBe(rate);
    await expect.poll(() => page.getByTestId("speed-select").textContent()).toBe(`${rate}x`);
  });
  it("leaves Space to the focused speed select, which opens its list; Escape then closes the list only", async () => {
    await openTake(TAKES.mp4.id);
    await page.getByTestId("speed-select").focus();
    await page.keyboard.press("Space");
    await page.getByRole("listbox").waitFor();
    expect((await videoState()).paused).toBe(true);
    await page.keyboard.press("Escape");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    expect(page.url()).toBe(`${rig.core.origin}/preview/${TAKES.mp4.id}`);
    expect((await videoState()).paused).toBe(true);
  });
});

describe("trim", () => {
  it("stores a snapped end and start at once and opens at the start after a reload", async () => {
    const id = TAKES.mp4.id;
    await openTake(id);
    for (let i = 0; i < 4; i += 1) await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("c");
    await expect.poll(async () => (await row(id))?.trim_end).toBeCloseTo(2, 5);
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Shift+ArrowLeft");
    await page.keyboard.press("C");
    await expect.poll(async () => (await row(id))?.trim_start).toBeCloseTo(0.5, 5);

    await page.reload();
    await page.waitForSelector('[data-testid="preview-video"].opacity-100');
    expect((await videoState()).currentTime).toBeCloseTo(0.5, 5);
    expect(await page.getByTestId("trim-end-time").textContent()).toBe("0:02");
  });

  it("stores a dragged handle even when the page closes before the delayed save", async () => {
    const id = TAKES.webm.id;
    // Opened from the library, so that Escape goes back within the interface.
    await page.goto(`${rig.core.origin}/library`);
    await page.locator(`[data-video-card="${id}"]`).click();
    await page.waitForSelector('[data-testid="preview-video"].opacity-100');
    const stored = () => row(id).then((take) => take?.trim_start as number | null);
    // A start above 0 is stored at once the first time; only a later move waits for the delay.
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("c");
    await expect.poll(stored).toBeCloseTo(0.5, 5);
    const box = (await page.getByTestId("timeline").boundingBox())!;
    const handle = page.getByRole("slider", { name: "Trim start" });
    const from = (await handle.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.press("Escape");
    await page.waitForURL("**/library");
    await expect.poll(stored).toBeCloseTo(media.seconds / 2, 1);
    expect((await row(id))?.trim_end).toBeCloseTo(media.seconds, 1);
  });
});

describe("comment", () => {
  const TEXT = 'Knee "wobbles" <b>left</b> & right 🦵\nsecond line';

  it("is stored and shown as typed, never as markup", async () => {
    const id = TAKES.webm.id;
    await openTake(id);
    await page.keyboard.press("m");
    const field = page.getByRole("textbox", { name: "Comment" });
    await field.fill(TEXT);
    await field.press("Control+Enter");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const notes = page.getByTestId("preview-comment");
    await expect.poll(() => notes.textContent()).toBe(TEXT);
    expect(await page.getByTestId("preview-notes").locator("b").count()).toBe(0);
    expect((await row(id))?.comment).toBe(TEXT);

    await page.reload();
    await expect.poll(() => page.getByTestId("preview-comment").textContent()).toBe(TEXT);
  });

  it("keeps the dialog and the typed text when the save fails, and says why", async () => {
    const id = TAKES.mp4.id;
    await openTake(id);
    const restore = await failCommand(page, "plugin:sql|execute", "disk I/O error", {
      query: "UPDATE videos SET comment",
    });
    await page.keyboard.press("m");
    const field = page.getByRole("textbox", { name: "Comment" });
    await field.fill("kept");
    await page.getByRole("button", { name: "Save Comment" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toContain(
      "disk I/O error",
    );
    expect(await field.inputValue()).toBe("kept");
    await restore();
    await page.getByRole("button", { name: "Save Comment" }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect((await row(id))?.comment).toBe("kept");
  });
});

describe("flags", () => {
  it("E marks and unmarks the take, and the border follows", async () => {
    const id = TAKES.mp4.id;
    await openTake(id);
    const frame = page.getByTestId("preview-page");
    await page.keyboard.press("e");
    await expect.poll(() => frame.getAttribute("data-state")).toBe("marked");
    await expect.poll(async () => (await row(id))?.marked_for_export).toBe(1);
    await page.keyboard.press("E");
    await expect.poll(() => frame.getAttribute("data-state")).toBe("default");
    await expect.poll(async () => (await row(id))?.marked_for_export).toBe(0);
    await page.keyboard.press("b");
    await expect.poll(() => frame.getAttribute("data-state")).toBe("bookmarked");
    await expect.poll(async () => (await row(id))?.bookmarked_for_physio).toBe(1);
  });
});

describe("exercise", () => {
  it("X opens the chooser; the choice shows in the header and is stored", async () => {
    const id = TAKES.webm.id;
    await openTake(id);
    expect(await page.getByTestId("preview-exercise-name").textContent()).toBe("Squat");
    await page.keyboard.press("x");
    // The chooser's own key, not the page's speed key: the page leaves keys to an open dialog.
    await chooseWithKey(page, "2");
    await expect.poll(() => page.getByTestId("preview-exercise-name").textContent()).toBe("Lunge");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await expect.poll(async () => (await row(id))?.exercise_id).toBe("lunge");
    expect((await videoState()).playbackRate).toBe(1);
  });
});
