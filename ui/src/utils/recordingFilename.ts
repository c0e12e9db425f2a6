// A take's file name says what was recorded and when it started, so that the files stay readable
// outside the application too.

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
 * slug-YYYY-MM-DD-HH-MM-SS-Weekday.ext, from the local start time. The weekday is English in
 * every locale, so names sort and read the same on every machine.
 */
export function generateFilename(
  exerciseName: string,
  startTime: Date,
  file: Pick<Blob, "type">,
  toSlug: (text: string) => string = slugify,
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
  return `${slug}-${stamp}.${recordingExtension(file.type)}`;
}

/**
 * `filename`, or with "-2", "-3", ... before its extension when that name is taken: two takes of
 * one exercise started within the same second would otherwise share one file.
 */
export function uniqueFilename(filename: string, isTaken: (name: string) => boolean): string {
  if (!isTaken(filename)) return filename;
  const dot = filename.lastIndexOf(".");
  const stem = dot > 0 ? filename.slice(0, dot) : filename;
  const extension = dot > 0 ? filename.slice(dot) : "";
  for (let suffix = 2; ; suffix += 1) {
    const candidate = `${stem}-${suffix}${extension}`;
    if (!isTaken(candidate)) return candidate;
  }
}
