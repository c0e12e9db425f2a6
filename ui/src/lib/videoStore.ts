// The writes of the table `videos` and the file commands of a take. The hook
// useNativeVideoLibrary wraps these in the query cache; nothing else calls them.
import { toast } from "sonner";
import { base64ToBlob, blobToBase64 } from "./blobUtils";
import { getDb } from "./db";
import { convertFileSrc, errorText } from "./nativeBridge";
import { invoke } from "./nativeInvoke";

/** Bytes of the recording per `save_video_file` call, before base64. */
export const VIDEO_UPLOAD_CHUNK_SIZE_BYTES = 512 * 1024;

export interface SaveVideoParams {
  blob: Blob;
  thumbnailDataUrl?: string | null;
  exerciseId: string | null;
  filename: string;
  bookmarkedForPhysio?: boolean;
  markedForExport: boolean;
  /** The start of the recording. */
  timestamp: Date | number;
  viewMode?: string;
  /** Seconds. */
  duration: number;
}

export type SaveVideoMetadataParams = Omit<
  SaveVideoParams,
  "blob" | "thumbnailDataUrl" | "viewMode"
>;

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** "video-", the time in milliseconds, "-" and nine random base-36 characters. */
export function makeTakeId(now: number = Date.now()): string {
  const random = crypto.getRandomValues(new Uint8Array(9));
  let suffix = "";
  for (const byte of random) suffix += BASE36[byte % 36];
  return `video-${now}-${suffix}`;
}

export function thumbnailFilenameFor(takeId: string): string {
  return `${takeId}.jpg`;
}

/** Whole Unix seconds; anything that is not a valid point in time stands for now. */
export function toStoredSeconds(timestamp: unknown, now: number = Date.now()): number {
  const ms =
    timestamp instanceof Date
      ? timestamp.getTime()
      : typeof timestamp === "number"
        ? timestamp
        : NaN;
  return Math.floor((Number.isFinite(ms) ? ms : now) / 1000);
}

// The recorder can report an unknown length (a stream-written WebM says Infinity). JSON has no
// Infinity, so it would reach the NOT NULL column as null and the take would be lost; 0 stands
// for "unknown" and the review page measures the real length.
export function storableDuration(duration: number): number {
  return Number.isFinite(duration) && duration > 0 ? duration : 0;
}

/**
 * The trim pair as it may be stored: a start from 0, an end no earlier than the start and, when
 * the take's length is known, neither past it (a take shorter than the handles' 0.1 s gap would
 * otherwise get an end beyond its last frame). An end that is not a finite number is stored as
 * none, which reads as "to the end of the take".
 */
export function boundTrimSelection(
  start: number,
  end: number,
  duration: number | null,
): { start: number; end: number | null } {
  const length = duration !== null && Number.isFinite(duration) && duration > 0 ? duration : null;
  let boundedStart = Number.isFinite(start) && start > 0 ? start : 0;
  let boundedEnd = Number.isFinite(end) ? Math.max(end, 0) : null;
  if (length !== null) {
    boundedStart = Math.min(boundedStart, length);
    if (boundedEnd !== null) boundedEnd = Math.min(boundedEnd, length);
  }
  if (boundedEnd !== null) boundedStart = Math.min(boundedStart, boundedEnd);
  return { start: boundedStart, end: boundedEnd };
}

/** The base64 text of a thumbnail data URL, or of a bare base64 text; "" when there is none. */
export function thumbnailBase64(thumbnailDataUrl: string | null | undefined): string {
  if (!thumbnailDataUrl) return "";
  if (!thumbnailDataUrl.startsWith("data:")) return thumbnailDataUrl;
  const comma = thumbnailDataUrl.indexOf(",");
  return comma >= 0 ? thumbnailDataUrl.slice(comma + 1) : "";
}

export async function insertVideoRow(
  params: SaveVideoMetadataParams,
  thumbnail: string | null,
  id: string = makeTakeId(),
): Promise<string> {
  const db = await getDb();
  await db.execute(
    "INSERT INTO videos ( id, filename, exercise_id, timestamp, duration, bookmarked_for_physio, marked_for_export, thumbnail ) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    [
      id,
      params.filename,
      params.exerciseId ?? null,
      toStoredSeconds(params.timestamp),
      storableDuration(params.duration),
      params.bookmarkedForPhysio ? 1 : 0,
      params.markedForExport ? 1 : 0,
      thumbnail,
    ],
  );
  return id;
}

/** Raised inside an upload whose take was deleted meanwhile; never reaches a caller. */
class UploadStopped extends Error {}

/**
 * Sends the blob in slices, each after the previous one has been stored, and resolves to the
 * stored file name. `stopped` is asked before every slice, so a deleted take sends no more.
 */
export async function saveBlobInChunks(
  filename: string,
  blob: Blob,
  stopped: () => boolean = () => false,
): Promise<string> {
  const totalChunks = Math.max(1, Math.ceil(blob.size / VIDEO_UPLOAD_CHUNK_SIZE_BYTES));
  let stored: unknown = null;
  for (let chunkIndex = 0; chunkIndex < totalChunks; chunkIndex += 1) {
    if (stopped()) throw new UploadStopped();
    const begin = chunkIndex * VIDEO_UPLOAD_CHUNK_SIZE_BYTES;
    const slice = blob.slice(begin, Math.min(begin + VIDEO_UPLOAD_CHUNK_SIZE_BYTES, blob.size));
    const data = await blobToBase64(slice);
    stored = await invoke("save_video_file", { filename, data, chunkIndex, totalChunks });
  }
  if (typeof stored !== "string" || !stored) {
    throw new Error("Failed to save video file - filename not returned");
  }
  return stored;
}

// Takes whose file is still being sent, so that a delete can tell their upload to stop. A delete
// cannot rely on the next slice failing: the slice in flight may finish the file after the
// delete removed it, and the thumbnail comes after the last slice.
const uploadsInProgress = new Map<string, { deleted: boolean }>();

async function removeQuietly(command: string, filename: string, message: string): Promise<void> {
  try {
    await invoke(command, { filename });
  } catch (error) {
    console.error(message, error);
  }
}

// What an upload leaves behind when its take was deleted while it ran: the file the delete may
// have missed, and a thumbnail saved after the delete read the row.
async function discardStoppedUpload(filename: string, thumbnail: string | null): Promise<void> {
  console.info("[NATIVE_LIBRARY] Upload stopped: the take was deleted");
  await removeQuietly(
    "delete_video_file",
    filename,
    "[NATIVE_LIBRARY] Failed to cleanup partial video file:",
  );
  if (thumbnail) {
    await removeQuietly(
      "delete_thumbnail_file",
      thumbnail,
      "[NATIVE_LIBRARY] Failed to delete thumbnail file:",
    );
  }
}

async function rollBackUpload(id: string, filename: string, cause: unknown): Promise<never> {
  console.error("[NATIVE_LIBRARY] Video file save failed, rolling back metadata:", cause);
  try {
    const db = await getDb();
    await db.execute("DELETE FROM videos WHERE id = ?", [id]);
  } catch (error) {
    console.error("[NATIVE_LIBRARY] Failed to rollback video metadata:", error);
  }
  await removeQuietly(
    "delete_video_file",
    filename,
    "[NATIVE_LIBRARY] Failed to cleanup partial video file:",
  );
  throw new Error("Failed to save video file. Metadata was rolled back.");
}

/** Saves the thumbnail file; resolves to its name, or null when there is none to save. */
async function saveThumbnailFile(id: string, thumbnailDataUrl: string | null | undefined) {
  const data = thumbnailBase64(thumbnailDataUrl);
  if (!data) return null;
  const filename = thumbnailFilenameFor(id);
  await invoke("save_thumbnail_file", { filename, data });
  return filename;
}

/**
 * Step two of a new take: the recording in slices, then the thumbnail. A failed slice removes
 * the row and the file again. A take deleted meanwhile ends the upload quietly, leaving nothing.
 */
export async function uploadVideoFile(
  id: string,
  blob: Blob,
  thumbnailDataUrl?: string | null,
): Promise<void> {
  const upload = { deleted: false };
  uploadsInProgress.set(id, upload);
  try {
    const db = await getDb();
    const rows = await db.select<{ filename: string }>("SELECT filename FROM videos WHERE id = ?", [
      id,
    ]);
    const filename = rows[0]?.filename;
    if (upload.deleted) return;
    if (!filename) throw new Error("Video metadata not found");

    try {
      await saveBlobInChunks(filename, blob, () => upload.deleted);
    } catch (error) {
      if (upload.deleted) return await discardStoppedUpload(filename, null);
      return await rollBackUpload(id, filename, error);
    }
    if (upload.deleted) return await discardStoppedUpload(filename, null);

    let thumbnail: string | null = null;
    try {
      thumbnail = await saveThumbnailFile(id, thumbnailDataUrl);
      if (thumbnail && !upload.deleted) {
        await db.execute("UPDATE videos SET thumbnail = ? WHERE id = ?", [thumbnail, id]);
      }
    } catch (error) {
      console.error("[NATIVE_LIBRARY] Thumbnail save failed:", error);
    }
    if (upload.deleted) return await discardStoppedUpload(filename, thumbnail);
  } finally {
    uploadsInProgress.delete(id);
  }
}

/** The one-step save: file first, then the row. Resolves to the new take id. */
export async function saveWholeVideo(params: SaveVideoParams): Promise<string> {
  const id = makeTakeId();
  let stored: string;
  try {
    stored = await saveBlobInChunks(params.filename, params.blob);
  } catch (error) {
    await removeQuietly(
      "delete_video_file",
      params.filename,
      "[NATIVE_LIBRARY] Failed to cleanup partial video file:",
    );
    const name = error instanceof Error ? error.name : "Error";
    const message = errorText(error);
    toast.error(`Step 1 FAILED at invoke: ${name} - ${message}`);
    throw new Error(`Failed to save video: ${message}`);
  }
  let thumbnail: string | null = null;
  if (thumbnailBase64(params.thumbnailDataUrl)) {
    // The row names the thumbnail even when its file could not be written; the card then shows
    // the grey box, as for any unreadable thumbnail.
    thumbnail = thumbnailFilenameFor(id);
    try {
      await saveThumbnailFile(id, params.thumbnailDataUrl);
    } catch (error) {
      console.error("[NATIVE_LIBRARY] Thumbnail save failed:", error);
    }
  }
  return insertVideoRow({ ...params, filename: stored }, thumbnail, id);
}

// The core refuses, touching nothing, a file name that is not one entry directly inside its
// folder, and a row written by anything but this store may hold one ("../x.webm", "/x.webm"). No
// stored file can go by such a name, so there is nothing to delete, and the row must still go.
function namesAStoredFile(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\\\u0000-\u001f\u007f]/.test(name);
}

/** Removes the recording, the thumbnail and the row, and stops an upload still running. */
export async function deleteVideoFiles(id: string): Promise<void> {
  const upload = uploadsInProgress.get(id);
  if (upload) upload.deleted = true;
  const db = await getDb();
  const rows = await db.select<{ filename: string | null; thumbnail: string | null }>(
    "SELECT filename, thumbnail FROM videos WHERE id = ?",
    [id],
  );
  const row = rows[0];
  if (row?.filename && namesAStoredFile(row.filename)) {
    await invoke("delete_video_file", { filename: row.filename });
  }
  if (row?.thumbnail && namesAStoredFile(row.thumbnail)) {
    await removeQuietly(
      "delete_thumbnail_file",
      row.thumbnail,
      "[NATIVE_LIBRARY] Failed to delete thumbnail file:",
    );
  }
  await db.execute("DELETE FROM videos WHERE id = ?", [id]);
}

export async function updateExerciseOfVideo(id: string, exerciseId: string | null): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE videos SET exercise_id = ? WHERE id = ?", [exerciseId, id]);
}

export async function storeTrimSelection(id: string, start: number, end: number): Promise<void> {
  const db = await getDb();
  const rows = await db.select<{ duration: number }>("SELECT duration FROM videos WHERE id = ?", [
    id,
  ]);
  const bounded = boundTrimSelection(start, end, rows[0]?.duration ?? null);
  await db.execute("UPDATE videos SET trim_start = ?, trim_end = ? WHERE id = ?", [
    bounded.start,
    bounded.end,
    id,
  ]);
}

export async function storeComment(id: string, comment: string | null): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE videos SET comment = ? WHERE id = ?", [comment, id]);
}

// Written out in full, so that every statement of the store reads as it is sent.
const FLAG_STATEMENTS = {
  marked_for_export: {
    write: "UPDATE videos SET marked_for_export = ? WHERE id = ?",
    read: "SELECT marked_for_export FROM videos WHERE id = ?",
  },
  bookmarked_for_physio: {
    write: "UPDATE videos SET bookmarked_for_physio = ? WHERE id = ?",
    read: "SELECT bookmarked_for_physio FROM videos WHERE id = ?",
  },
} as const;

export type VideoFlag = keyof typeof FLAG_STATEMENTS;

/** The flag as stored: true only for 1; false also when the take has no row. */
export async function readFlag(id: string, flag: VideoFlag): Promise<boolean> {
  const db = await getDb();
  const rows = await db.select<Record<VideoFlag, number>>(FLAG_STATEMENTS[flag].read, [id]);
  return rows[0]?.[flag] === 1;
}

/**
 * Writes the flag's target value rather than flipping it, so that a write tried again after its
 * answer was lost cannot undo itself. Resolves to the value read back.
 */
export async function writeFlag(id: string, flag: VideoFlag, value: boolean): Promise<boolean> {
  const db = await getDb();
  await db.execute(FLAG_STATEMENTS[flag].write, [value ? 1 : 0, id]);
  return readFlag(id, flag);
}

export async function clearAllExportMarks(): Promise<void> {
  const db = await getDb();
  await db.execute("UPDATE videos SET marked_for_export = 0 WHERE marked_for_export = 1");
}

async function storedFilename(id: string): Promise<string> {
  const db = await getDb();
  const rows = await db.select<{ filename: string }>("SELECT filename FROM videos WHERE id = ?", [
    id,
  ]);
  const filename = rows[0]?.filename;
  if (!filename) throw new Error("Video not found");
  return filename;
}

/** An address the video element streams from, with range requests; the file is never read whole. */
export async function videoUrl(id: string): Promise<string> {
  const path = await invoke<string>("get_video_path", { filename: await storedFilename(id) });
  return convertFileSrc(path);
}

export async function videoBlob(id: string): Promise<Blob> {
  const filename = await storedFilename(id);
  const base64 = await invoke<string>("get_video_file", { filename });
  const type = filename.endsWith(".webm") ? "video/webm" : "video/mp4";
  return base64ToBlob(base64, type);
}
