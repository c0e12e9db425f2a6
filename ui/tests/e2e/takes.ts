// Seeding takes for the end-to-end tests through the real commands: the files through
// `save_video_file` and `save_thumbnail_file`, the rows through the page's SQL bridge.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { invokeInPage, type HeadlessCore } from "./harness";

const DB = "sqlite:app.db";
const SLICE_BYTES = 512 * 1024;

export const videosDir = (core: HeadlessCore) =>
  join(core.dataHome, "com.quorbis.desktop", "videos");
export const thumbnailsDir = (core: HeadlessCore) =>
  join(core.dataHome, "com.quorbis.desktop", "thumbnails");

/** "settings.json" as the core last wrote it. */
export const readSettingsFile = async (core: HeadlessCore) =>
  JSON.parse(
    await readFile(join(core.dataHome, "com.quorbis.desktop", "settings.json"), "utf8"),
  ) as Record<string, unknown>;

async function call(page: Page, command: string, args: Record<string, unknown>): Promise<unknown> {
  const outcome = await invokeInPage(page, command, args);
  if (!outcome.ok) throw new Error(`${command} failed: ${JSON.stringify(outcome.error)}`);
  return outcome.value;
}

export async function sqlExecute(page: Page, query: string, values: unknown[] = []) {
  return call(page, "plugin:sql|execute", { db: DB, query, values });
}

export async function sqlSelect<Row = Record<string, unknown>>(
  page: Page,
  query: string,
  values: unknown[] = [],
): Promise<Row[]> {
  await call(page, "plugin:sql|load", { db: DB });
  return (await call(page, "plugin:sql|select", { db: DB, query, values })) as Row[];
}

/** Settings the tests rely on: no consent dialog in the way, and the given values. */
export async function prepareSettings(page: Page, values: Record<string, unknown>) {
  for (const [key, value] of Object.entries({ diagnosticsModalShown: true, ...values })) {
    await call(page, "update_setting", { key, value });
  }
}

export async function addExercise(page: Page, id: string, name: string, displayOrder: number) {
  await call(page, "plugin:sql|load", { db: DB });
  await sqlExecute(page, "INSERT INTO exercises (id, name, is_active, display_order) VALUES (?, ?, 1, ?)", [
    id,
    name,
    displayOrder,
  ]);
}

export interface SeedTake {
  id: string;
  /** The local file to store as the recording. */
  file: string;
  /** The recording's stored name; the id with the file's extension when not given. */
  filename?: string;
  exerciseId?: string | null;
  /** Milliseconds since the epoch. */
  timestamp: number;
  duration: number;
  thumbnail?: string;
  bookmarked?: boolean;
  marked?: boolean;
  comment?: string | null;
  trimStart?: number | null;
  trimEnd?: number | null;
}

export async function seedTake(page: Page, take: SeedTake): Promise<{ filename: string }> {
  const extension = take.file.endsWith(".mp4") ? ".mp4" : ".webm";
  const filename = take.filename ?? `${take.id}${extension}`;
  const bytes = await readFile(take.file);
  const totalChunks = Math.max(1, Math.ceil(bytes.length / SLICE_BYTES));
  for (let chunkIndex = 0; chunkIndex < totalChunks; chunkIndex += 1) {
    const data = bytes.subarray(chunkIndex * SLICE_BYTES, (chunkIndex + 1) * SLICE_BYTES);
    await call(page, "save_video_file", {
      filename,
      data: data.toString("base64"),
      chunkIndex,
      totalChunks,
    });
  }
  let thumbnail: string | null = null;
  if (take.thumbnail) {
    thumbnail = `${take.id}.jpg`;
    await call(page, "save_thumbnail_file", {
      filename: thumbnail,
      data: (await readFile(take.thumbnail)).toString("base64"),
    });
  }
  await call(page, "plugin:sql|load", { db: DB });
  await sqlExecute(
    page,
    "INSERT INTO videos (id, filename, exercise_id, timestamp, duration, thumbnail, " +
      "bookmarked_for_physio, marked_for_export, comment, trim_start, trim_end) " +
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    [
      take.id,
      filename,
      take.exerciseId ?? null,
      Math.floor(take.timestamp / 1000),
      take.duration,
      thumbnail,
      take.bookmarked ? 1 : 0,
      take.marked ? 1 : 0,
      take.comment ?? null,
      take.trimStart ?? null,
      take.trimEnd ?? null,
    ],
  );
  return { filename };
}

/**
 * Makes one command fail in the page, the way a failing core or transport would, for calls that
 * `match` picks out; returns a function that lifts it. The interface reads the global object on
 * every call, so wrapping its `invoke` reaches every caller.
 */
export async function failCommand(
  page: Page,
  command: string,
  error: string,
  match: Record<string, unknown> = {},
): Promise<() => Promise<void>> {
  await page.evaluate(
    ([name, text, wanted]) => {
      const core = window.__QUORBIS__!.core;
      const original = core.invoke;
      const failing = (cmd: string, args?: Record<string, unknown>) => {
        const picked =
          cmd === name &&
          Object.entries(wanted).every(([key, value]) =>
            typeof value === "string" && typeof args?.[key] === "string"
              ? (args[key] as string).startsWith(value)
              : args?.[key] === value,
          );
        return picked ? Promise.reject(text) : original(cmd, args);
      };
      (window as unknown as { __restoreInvoke?: () => void }).__restoreInvoke = () => {
        core.invoke = original;
      };
      core.invoke = failing;
    },
    [command, error, match] as const,
  );
  return async () => {
    await page.evaluate(() => (window as unknown as { __restoreInvoke: () => void }).__restoreInvoke());
  };
}
