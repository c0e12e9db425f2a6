// A take's file name says what was recorded and when it started, so that the files stay readable
// outside the application too.
import { cutToUtf8Bytes, utf8Length } from "./utf8Text";

const WEEKDAYS = [
  "Sunday",
  "Monday",
  "Tuesday",
  "Wednesday",
  "Thursday",
  "Friday",
  "Saturday",
] as const;

// A name of nothing but punctuation still needs a readable stem.
const FALLBACK_SLUG = "exercise";

/**
 * The longest name a take may get. A name in the file system holds at most 255 bytes, and the core
 * assembles the upload under the name followed by ".partial"; a longer name would fail every
 * upload, and every new try, of takes of that exercise.
 */
export const MAX_FILENAME_BYTES = 255 - ".partial".length;

/**
 * Lower-case words joined by single hyphens; letters and digits of every script are kept, so
 * "Übung 2" gives "übung-2". Text is composed first, so an accent typed as a separate mark and
 * one typed with its letter give the same name.
 */
export function slugify(text: string): string {
  return text
    .normalize("NFC")
    .toLowerCase()
    .trim()
    .replace(/[^\p{L}\p{M}\p{N}_\s-]/gu, "")
    .replace(/[\s_-]+/gu, "-")
    .replace(/^-+|-+$/g, "");
}

/** "webm" for a WebM file, whatever codec parameters its type carries; "mp4" otherwise. */
export function recordingExtension(mimeType: string): "webm" | "mp4" {
  const essence = mimeType.split(";")[0]!.trim().toLowerCase();
  return essence === "video/webm" ? "webm" : "mp4";
}

const two = (value: number) => String(value).padStart(2, "0");

/**
 * slug-YYYY-MM-DD-HH-MM-SS-Weekday.ext, from the local start time; `copy` 2, 3, ... adds "-2",
 * "-3", ... before the extension. The weekday is English in every locale, so names sort and read
 * the same on every machine. A slug too long for MAX_FILENAME_BYTES is cut between two graphemes;
 * the start time, the copy number and the extension always stay whole.
 */
export function generateFilename(
  exerciseName: string,
  startTime: Date,
  file: Pick<Blob, "type">,
  toSlug: (text: string) => string = slugify,
  copy = 1,
): string {
  const slug = toSlug(exerciseName) || FALLBACK_SLUG;
  const stamp = [
    String(startTime.getFullYear()).padStart(4, "0"),
    two(startTime.getMonth() + 1),
    two(startTime.getDate()),
    two(startTime.getHours()),
    two(startTime.getMinutes()),
    two(startTime.getSeconds()),
    WEEKDAYS[startTime.getDay()],
  ].join("-");
  const tail = `-${stamp}${copy > 1 ? `-${copy}` : ""}.${recordingExtension(file.type)}`;
  return `${fitSlug(slug, MAX_FILENAME_BYTES - utf8Length(tail))}${tail}`;
}

function fitSlug(slug: string, maxBytes: number): string {
  const cut = cutToUtf8Bytes(slug, maxBytes);
  if (cut === slug) return slug;
  // A cut at a word break would leave "--" before the date.
  return cut.replace(/-+$/, "") || FALLBACK_SLUG;
}

/**
 * The first of `nameFor(1)`, `nameFor(2)`, ... that is not taken: two takes of one exercise
 * started within the same second would otherwise share one file.
 */
export function uniqueFilename(
  nameFor: (copy: number) => string,
  isTaken: (name: string) => boolean,
): string {
  for (let copy = 1; ; copy += 1) {
    const candidate = nameFor(copy);
    if (!isTaken(candidate)) return candidate;
  }
}
