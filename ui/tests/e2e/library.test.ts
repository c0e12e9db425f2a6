import { access, readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { beforeAll, describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { appForSuite, takeToast } from "./harness";
import {
  addExercise,
  failCommand,
  prepareSettings,
  seedTake,
  sqlSelect,
  type SeedTake,
  thumbnailsDir,
  videosDir,
} from "./takes";

const media = inject("testMedia");

const rig = appForSuite();
let page: Page;

const startOfToday = () => new Date(new Date().setHours(0, 0, 0, 0)).getTime();
const noonDaysAgo = (days: number) => {
  const date = new Date();
  date.setDate(date.getDate() - days);
  date.setHours(12, 0, 0, 0);
  return date.getTime();
};

const TODAY_SQUAT = "video-1700000000000-todaysqat";
const TODAY_LUNGE = "video-1700000000001-todaylnge";
const YESTERDAY = "video-1700000000002-yesterday";
const OLD = "video-1700000000003-oldtake00";

beforeAll(async () => {
  page = rig.page;
  await prepareSettings(page, { showPhysioBookmarks: true });
  await addExercise(page, "squat", "Squat", 0);
  await addExercise(page, "lunge", "Lunge", 1);
  const recent = Math.max(startOfToday(), Date.now() - 60_000);
  const common = { duration: media.seconds, thumbnail: media.jpeg };
  await seedTake(page, { ...common, id: TODAY_SQUAT, file: media.mp4, exerciseId: "squat", timestamp: recent, marked: true, trimStart: 1, trimEnd: 2 });
  await seedTake(page, { ...common, id: TODAY_LUNGE, file: media.webm, exerciseId: "lunge", timestamp: recent - 1000 });
  await seedTake(page, { ...common, id: YESTERDAY, file: media.webm, exerciseId: "squat", timestamp: noonDaysAgo(1), bookmarked: true, comment: "<i>see</i> me" });
  await seedTake(page, { ...common, id: OLD, file: media.mp4, exerciseId: null, timestamp: noonDaysAgo(10) });
  await page.goto(`${rig.core.origin}/library`);
  await page.waitForSelector("[data-video-card]");
});

const cards = () =>
  page.locator("[data-video-card]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-video-card")));
const groups = () =>
  page.getByTestId("day-group").evaluateAll((nodes) => nodes.map((node) => node.querySelector("h3")!.textContent));
const card = (id: string) => page.locator(`[data-video-card="${id}"]`);

async function chooseRange(label: string) {
  await page.getByTestId("time-range").click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

describe("the library", () => {
  it("groups the takes by calendar day, newest first", async () => {
    const oldLabel = new Date(noonDaysAgo(10)).toLocaleDateString("en-US", { month: "long", day: "numeric", year: "numeric" });
    await expect.poll(groups).toEqual(["Today (2 videos)", "Yesterday (1 video)", `${oldLabel} (1 video)`]);
    expect(await cards()).toEqual([TODAY_SQUAT, TODAY_LUNGE, YESTERDAY, OLD]);
    expect(await card(OLD).getByTestId("card-exercise-name").textContent()).toBe("Other");
    expect(await card(YESTERDAY).getByTestId("card-time").textContent()).toMatch(/^(Yesterday|\d+:\d\d [AP]M) • 0:03$/);
  });

  it("filters by time range, exercise and bookmark, and clears the filters", async () => {
    await chooseRange("Today");
    await expect.poll(cards).toEqual([TODAY_SQUAT, TODAY_LUNGE]);
    await page.getByTestId("sidebar-exercise").filter({ hasText: "Squat" }).click();
    await expect.poll(cards).toEqual([TODAY_SQUAT]);
    await chooseRange("All Time");
    await expect.poll(cards).toEqual([TODAY_SQUAT, YESTERDAY]);
    await page.getByRole("button", { name: "Show bookmarked videos only" }).click();
    await expect.poll(cards).toEqual([YESTERDAY]);
    await page.getByRole("button", { name: "Clear filters" }).click();
    await expect.poll(cards).toEqual([TODAY_SQUAT, TODAY_LUNGE, YESTERDAY, OLD]);
  });

  it("shows names and comments as text, thumbnails kept out of recordings", async () => {
    const image = card(TODAY_SQUAT).locator("img");
    await image.waitFor();
    expect(await image.getAttribute("class")).toContain("ph-no-capture");
    await page.waitForFunction((id) => {
      const img = document.querySelector<HTMLImageElement>(`[data-video-card="${id}"] img`);
      return img !== null && img.complete && img.naturalWidth > 0;
    }, TODAY_SQUAT);
    await card(YESTERDAY).getByRole("button", { name: "Open comment" }).click();
    const field = page.getByRole("textbox", { name: "Comment" });
    expect(await field.inputValue()).toBe("<i>see</i> me");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  it("opens a take on the review page and gets its filters back on Escape", async () => {
    await chooseRange("Today");
    await card(TODAY_LUNGE).click();
    await page.waitForURL(`**/preview/${TODAY_LUNGE}`);
    await page.getByTestId("preview-page").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForURL("**/library");
    await expect.poll(() => page.getByTestId("time-range").textContent()).toBe("Today");
    await expect.poll(cards).toEqual([TODAY_SQUAT, TODAY_LUNGE]);
    await chooseRange("All Time");
  });

  it("tells the user when a delete fails and keeps the take", async () => {
    // Restored whatever happens, so that a failure here does not become the next tests' too.
    const restore = await failCommand(page, "delete_video_file", "permission denied");
    try {
      await card(OLD).getByRole("button", { name: "Delete video" }).click();
      await page.getByRole("alertdialog").waitFor();
      await page.keyboard.press("Enter");
      await takeToast(page, "Could not delete the video");
    } finally {
      await restore();
    }
    expect(await sqlSelect(page, "SELECT id FROM videos WHERE id = ?", [OLD])).toHaveLength(1);
    expect(await cards()).toContain(OLD);
  });

  it("deletes the row, the recording and the thumbnail", async () => {
    await card(OLD).getByRole("button", { name: "Delete video" }).click();
    await page.getByRole("alertdialog").waitFor();
    await page.keyboard.press("Enter");
    await expect.poll(cards).toEqual([TODAY_SQUAT, TODAY_LUNGE, YESTERDAY]);
    expect(await sqlSelect(page, "SELECT id FROM videos WHERE id = ?", [OLD])).toHaveLength(0);
    await expect(access(join(videosDir(rig.core), `${OLD}.mp4`))).rejects.toThrow();
    await expect(access(join(thumbnailsDir(rig.core), `${OLD}.jpg`))).rejects.toThrow();
  });
});

describe("a card's texts beside its buttons", () => {
  // A row of takes of one day, with about the longest time text there is: every button a card
  // can have (bookmark, export mark, comment, delete) with a marked take's border, a bookmarked
  // one's, none; and one without a comment.
  const FULL_CARD = "video-1700000000004-fullcard0";
  const ROW: Array<Partial<SeedTake> & { id: string }> = [
    { id: FULL_CARD, marked: true, bookmarked: true, comment: "left knee" },
    { id: "video-1700000000005-starred00", bookmarked: true, comment: "left knee" },
    { id: "video-1700000000006-comment00", comment: "left knee" },
    { id: "video-1700000000007-plaintake" },
  ];

  beforeAll(async () => {
    await addExercise(page, "plank", "Side plank", 2);
    for (const [index, take] of ROW.entries()) {
      await seedTake(page, {
        file: media.webm,
        thumbnail: media.jpeg,
        exerciseId: "plank",
        timestamp: noonDaysAgo(6) - index * 60_000,
        duration: 3599,
        ...take,
      });
    }
    // A load of the same address keeps the page's history state, and with it the filters.
    await page.goto(`${rig.core.origin}/library`);
    await chooseRange("All Time");
    // Only these: the grid renders the rows in and near its view alone.
    await page.getByTestId("sidebar-exercise").filter({ hasText: "Side plank" }).click();
    await card(FULL_CARD).waitFor();
  });

  // The number of cards in the grid's fullest row.
  const columnsShown = () =>
    page.locator("[data-video-card]").evaluateAll((cards) => {
      const perRow = new Map<number, number>();
      for (const card of cards) {
        const top = Math.round(card.getBoundingClientRect().top);
        perRow.set(top, (perRow.get(top) ?? 0) + 1);
      }
      return Math.max(0, ...perRow.values());
    });

  // Each text of each card shown that is cut, leaves its card or lies under one of its buttons.
  const hiddenTexts = () =>
    page.locator("[data-video-card]").evaluateAll((cards) => {
      const overlap = (a: DOMRect, b: DOMRect) =>
        a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const inside = (a: DOMRect, b: DOMRect) =>
        a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
      return cards.flatMap((card) => {
        const box = card.getBoundingClientRect();
        const buttons = [...card.querySelectorAll("button")];
        const texts = [...card.querySelectorAll<HTMLElement>('[data-testid^="card-"]')].filter(
          (element) => element.textContent,
        );
        return texts.flatMap((text) => {
          const at = text.getBoundingClientRect();
          const where = `${card.getAttribute("data-video-card")} "${text.textContent}"`;
          return [
            ...(text.scrollWidth > text.clientWidth ? [`${where} is cut`] : []),
            ...(inside(at, box) ? [] : [`${where} leaves its card`]),
            ...buttons
              .filter((button) => overlap(at, button.getBoundingClientRect()))
              .map((button) => `${where} lies under "${button.getAttribute("aria-label")}"`),
          ];
        });
      });
    });

  // The smallest: two columns of the narrowest cards the grid makes (at its two-column step, as in
  // the window the app opens on a 1024 x 768 screen); the window it opens on larger screens; and
  // full HD.
  it.each([
    [768, 576, 2],
    [1600, 900, 4],
    [1920, 1080, 4],
  ])("stay whole and clear of the buttons in a %d x %d window", async (width, height, columns) => {
    await page.setViewportSize({ width, height });
    // The grid has laid its cards out for this width: as many side by side as it makes there.
    await expect.poll(columnsShown).toBe(columns);
    expect(await card(FULL_CARD).getByRole("button").count()).toBe(4);
    expect(await hiddenTexts()).toEqual([]);
  });
});

describe("uploads through the page", () => {
  interface StoreInPage {
    insertVideoRow(params: Record<string, unknown>, thumbnail: string | null): Promise<string>;
    uploadVideoFile(id: string, blob: Blob, thumbnailDataUrl?: string | null): Promise<void>;
  }
  const SLICE = 512 * 1024;

  beforeAll(async () => {
    // Evaluated rather than added as a script element, which the page's content policy refuses.
    await page.evaluate(inject("pageBundles").videoStore);
    await page.waitForFunction(() => "__videoStore" in window);
  });

  async function upload(name: string, bytes: Buffer): Promise<{ id: string; error: string | null; slices: number[] }> {
    return page.evaluate(
      async ([filename, base64]) => {
        const store = (window as unknown as { __videoStore: StoreInPage }).__videoStore;
        const core = window.__QUORBIS__!.core;
        const slices: number[] = [];
        const original = core.invoke;
        core.invoke = (command, args) => {
          if (command === "save_video_file") slices.push(args!.totalChunks as number);
          return original(command, args);
        };
        const blob = new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: "video/mp4" });
        const id = await store.insertVideoRow(
          { exerciseId: "squat", filename, markedForExport: false, timestamp: Date.now(), duration: 1 },
          null,
        );
        try {
          await store.uploadVideoFile(id, blob, null);
          return { id, error: null, slices };
        } catch (error) {
          return { id, error: String(error instanceof Error ? error.message : error), slices };
        } finally {
          core.invoke = original;
        }
      },
      [name, bytes.toString("base64")] as const,
    );
  }

  it("lands a take of three slices whole", async () => {
    const bytes = randomBytes(2 * SLICE + 12_345);
    const result = await upload("three-slices.mp4", bytes);
    expect(result.error).toBeNull();
    expect(result.slices).toEqual([3, 3, 3]);
    expect((await readFile(join(videosDir(rig.core), "three-slices.mp4"))).equals(bytes)).toBe(true);
    expect(await sqlSelect(page, "SELECT id FROM videos WHERE id = ?", [result.id])).toHaveLength(1);
  });

  it("leaves neither row nor file when a slice fails", async () => {
    const restore = await failCommand(page, "save_video_file", "No space left on device", { chunkIndex: 1 });
    const result = await upload("failing.mp4", randomBytes(2 * SLICE + 1)).finally(restore);
    expect(result.error).toBe("Failed to save video file. Metadata was rolled back.");
    expect(await sqlSelect(page, "SELECT id FROM videos WHERE id = ?", [result.id])).toHaveLength(0);
    expect((await readdir(videosDir(rig.core))).filter((name) => name.startsWith("failing"))).toEqual([]);
  });
});

