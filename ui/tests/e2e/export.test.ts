// The export from the library: three takes marked on their cards, saved through the native save
// dialog (answered by the test), converted by the real FFmpeg and packed into the archive.
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readdir, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { appForSuite, dialogsAsked, queueDialogAnswers } from "./harness";
import { countExportReports, exportCompletes } from "./exportWait";
import { addExercise, prepareSettings, seedTake, sqlSelect } from "./takes";

const run = promisify(execFile);
const media = inject("testMedia");

const rig = appForSuite();
let page: Page;
let scratch: string;

// Whole seconds, so the entry names (which carry the UTC time to the second) can be foretold.
const startedAt = Math.floor(Date.now() / 1000) * 1000 - 3_600_000;
const TAKES = [
  { id: "video-1700000000003-squatnew1", exerciseId: "squat", comment: "Knees out", file: "mp4" },
  { id: "video-1700000000002-lungetake", exerciseId: "lunge", comment: null, file: "webm" },
  { id: "video-1700000000001-squatold1", exerciseId: "squat", comment: "  ", file: "webm" },
].map((take, i) => ({ ...take, timestamp: startedAt - i * 60_000 }));

function entryName(exercise: string, timestamp: number): string {
  const iso = new Date(timestamp).toISOString(); // 2026-03-07T10:15:00.000Z
  return `${exercise}_${iso.slice(0, 10)}_${iso.slice(11, 19).replaceAll(":", "")}.mp4`;
}

function localArchiveName(date: Date): string {
  const month = date.toLocaleString("en-US", { month: "short" }).toLowerCase();
  return `${month}-${String(date.getDate()).padStart(2, "0")}-${date.getFullYear()}.zip`;
}

interface ExportRecord {
  /** Every "export-progress" payload the page received. */
  events: Array<Record<string, unknown>>;
  /** The dialog's phases, each once per change. */
  phases: string[];
  /** The progress counts the dialog showed ("1 of 3"), each once per change. */
  counts: string[];
}

const markedIds = async () =>
  (
    await sqlSelect<{ id: string }>(
      page,
      "SELECT id FROM videos WHERE marked_for_export = 1 ORDER BY id",
    )
  ).map((row) => row.id);
const tempDir = () => join(rig.core.dataHome, "com.quorbis.desktop", "temp");
const dialog = () => page.getByTestId("export-dialog");
const phaseIs = (phase: string) =>
  page.waitForSelector(`[data-testid="export-dialog"][data-phase="${phase}"]`);

// The home has no "Desktop" folder: the desktop is the folder the user's desktop names.
const DESKTOP_NAME = "Schreibtisch";

beforeAll(async () => {
  scratch = await mkdtemp(join(tmpdir(), "quorbis-export-"));
  page = rig.page;
  await mkdir(join(rig.core.home, DESKTOP_NAME));
  await writeFile(
    join(rig.core.configHome, "user-dirs.dirs"),
    `XDG_DESKTOP_DIR="$HOME/${DESKTOP_NAME}"\n`,
  );
  await prepareSettings(page, {});
  await addExercise(page, "squat", "Squat", 0);
  await addExercise(page, "lunge", "Lunge", 1);
  for (const take of TAKES) {
    await seedTake(page, {
      id: take.id,
      file: take.file === "mp4" ? media.mp4 : media.webm,
      exerciseId: take.exerciseId,
      timestamp: take.timestamp,
      duration: media.seconds,
      thumbnail: media.jpeg,
      comment: take.comment,
    });
  }
  await page.goto(`${rig.core.origin}/library`);
  await page.waitForSelector("[data-video-card]");
  // What the page receives and what the dialog shows, recorded as it happens: the test looks at
  // the record afterwards, so nothing depends on catching a screen at the right moment.
  await page.evaluate(async () => {
    const record: ExportRecord = { events: [], phases: [], counts: [] };
    (window as unknown as { __exportRecord: typeof record }).__exportRecord = record;
    await window.__QUORBIS__!.event.listen("export-progress", (event) => {
      record.events.push(event.payload as Record<string, unknown>);
    });
    const note = () => {
      const shown = document.querySelector<HTMLElement>('[data-testid="export-dialog"]');
      const phase = shown?.dataset.phase;
      if (phase && record.phases.at(-1) !== phase) record.phases.push(phase);
      const count = document.querySelector('[data-testid="export-progress-count"]')?.textContent;
      if (count && record.counts.at(-1) !== count) record.counts.push(count);
    };
    new MutationObserver(note).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["data-phase"],
    });
  });
  await countExportReports(page);
});

afterAll(async () => {
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function openExportDialog() {
  await page.getByRole("button", { name: /Review & Export/ }).click();
  await phaseIs("idle");
}

async function closeExportDialog() {
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
}

describe("exporting from the library", () => {
  it("marks three takes on their cards", async () => {
    for (const take of TAKES) {
      const card = page.locator(`[data-video-card="${take.id}"]`);
      // Dispatched on the button itself: a pointer click goes to coordinates, and on a loaded
      // machine the previous button's tooltip, still fading out, could take it.
      await card.getByRole("button", { name: "Mark for export" }).dispatchEvent("click");
      await card.getByRole("button", { name: "Unmark for export" }).waitFor();
    }
    await expect.poll(markedIds).toEqual(TAKES.map((take) => take.id).sort());
    await expect.poll(() => page.getByTestId("marked-count").textContent()).toBe("3");
  });

  it("a cancelled save dialog starts nothing and leaves nothing", async () => {
    await queueDialogAnswers(rig.core, null);
    await openExportDialog();
    await page.getByRole("button", { name: "Save to Folder" }).click();
    await expect.poll(async () => (await dialogsAsked(rig.core)).length).toBe(1);
    const [asked] = await dialogsAsked(rig.core);
    expect(asked).toEqual({
      kind: "save",
      args: {
        options: {
          defaultPath: join(rig.core.home, DESKTOP_NAME, localArchiveName(new Date())),
          filters: [{ name: "ZIP", extensions: ["zip"] }],
        },
      },
    });
    expect(await dialog().getAttribute("data-phase")).toBe("idle");
    expect(await page.getByRole("alert").count()).toBe(0);
    await closeExportDialog();

    expect(await readdir(scratch)).toEqual([]);
    // The export never started, so its scratch folder was never made.
    await expect(stat(tempDir())).rejects.toThrow();
    expect(await markedIds()).toHaveLength(3);
  });

  it("saves the archive where the user chose, with every take and the notes", async () => {
    const destination = join(scratch, "knee review.zip");
    await queueDialogAnswers(rig.core, destination);
    await page.evaluate(() => {
      const record = (window as unknown as { __exportRecord: ExportRecord }).__exportRecord;
      record.events.length = record.phases.length = record.counts.length = 0;
    });
    await openExportDialog();
    await page.getByRole("button", { name: "Save to Folder" }).click();
    await exportCompletes(page);
    expect(await dialog().getByText("3 videos exported").count()).toBe(1);

    await run("unzip", ["-tq", destination]);
    const { stdout: listing } = await run("unzip", ["-Z1", destination]);
    expect(listing.trim().split("\n")).toEqual([
      ...TAKES.map((take) => entryName(take.exerciseId, take.timestamp)),
      "exercise-notes.md",
    ]);
    const { stdout: notes } = await run("unzip", ["-p", destination, "exercise-notes.md"]);
    const today = new Date().toLocaleDateString("en-US", {
      month: "long",
      day: "numeric",
      year: "numeric",
    });
    expect(notes).toBe(
      `# Exercise Notes - ${today}\n\n## Squat\n\nKnees out\n\n## Lunge\n\n- No comments\n\n`,
    );

    const record = await page.evaluate(
      () => (window as unknown as { __exportRecord: ExportRecord }).__exportRecord,
    );
    expect(record.phases).toEqual(["loading", "idle", "exporting", "complete"]);
    const sequence = record.events.map(
      (event) => `${String(event.status)} ${String(event.current_video_index)}`,
    );
    // The conversions may add progress of the take under way; each stage is there, in order.
    expect([...new Set(sequence)]).toEqual([
      "processing 0",
      "processing 1",
      "processing 2",
      "processing 3",
      "completed 3",
    ]);
    expect(record.counts.length).toBeGreaterThan(0);
    for (const count of record.counts) expect(count).toMatch(/^[0-3] of 3$/);
    expect(record.counts).toEqual([...record.counts].sort());

    await expect.poll(markedIds).toEqual([]);
    await expect.poll(() => page.getByTestId("marked-count").textContent()).toBe("0");
    await page.getByRole("button", { name: "Close" }).first().click();
    await dialog().waitFor({ state: "detached" });
  });
});
