// The consent dialog promises that nothing of a recording, a comment, an exercise or list name, a
// file name or the pairing secret leaves the computer. Events are built from fixed texts and
// figures, but an error's message quotes whatever the failed step was handling: a native refusal
// names the file in debug form, a store's refusal names the exercise, SQLite names the database's
// path. Error reports therefore leave with those parts replaced, and screen recordings carry no
// attribute value that can hold them (their text is masked by the recorder itself).

const REDACTED = "[redacted]";
const MASKED_ATTRIBUTE = "***";

// A URL keeps its origin; its path is kept only for the interface's own bundle (hashed script
// names in stack frames), since the asset protocol's paths are the files of the library.
const URL_PATTERN = /\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>()]+/gi;
// Native error texts write paths and names between double quotes with escapes.
const QUOTED = /"(?:[^"\\]|\\.)*"|“[^”]*”/g;
const POSIX_PATH = /(?<![\w.:/])(?:~|\.{1,2})?\/[^\s"'<>()]*/g;
const WINDOWS_PATH = /\b[A-Za-z]:\\[^\s"'<>()]*/g;
const FILE_EXTENSIONS =
  "webm|mp4|m4v|mov|mkv|avi|jpe?g|png|webp|gif|zip|md|txt|json|db|sqlite3?|log|partial|tmp|part";
const FILE_NAME = new RegExp(`[^\\s"'<>()/\\\\:]+\\.(?:${FILE_EXTENSIONS})\\b`, "gi");
// The stores' refusals follow an id (a slug of the exercise's name) with nothing after it.
const TRAILING_ID = /\b(ID|id|not found): [^\s),;]+/g;

const BUNDLE_PATH = /^\/assets\//;

// What a sentence puts after a path or address is not part of it.
function withTrailingPunctuation(match: string, replace: (core: string) => string): string {
  const trailing = /[:,.;]+$/.exec(match)?.[0] ?? "";
  return replace(match.slice(0, match.length - trailing.length)) + trailing;
}

function redactUrl(text: string): string {
  try {
    const url = new URL(text);
    if (BUNDLE_PATH.test(url.pathname) && !url.search) return text;
    const rest = url.pathname === "/" && !url.search && !url.hash ? "" : `/${REDACTED}`;
    return `${url.origin}${rest}`;
  } catch {
    return REDACTED;
  }
}

/** A text with every quoted part, path, URL path, file name and trailing id replaced. */
export function redactText(text: string): string {
  const kept: string[] = [];
  // URLs are settled first and set aside, so the path rule cannot take them apart again.
  const withoutUrls = text.replace(URL_PATTERN, (match) =>
    withTrailingPunctuation(match, (url) => {
      kept.push(redactUrl(url));
      return `\u0000${kept.length - 1}\u0000`;
    }),
  );
  const redactPath = (match: string) => withTrailingPunctuation(match, () => REDACTED);
  return withoutUrls
    .replace(QUOTED, `"${REDACTED}"`)
    .replace(POSIX_PATH, redactPath)
    .replace(WINDOWS_PATH, redactPath)
    .replace(FILE_NAME, REDACTED)
    .replace(TRAILING_ID, `$1: ${REDACTED}`)
    .replace(/\u0000(\d+)\u0000/g, (_, index: string) => kept[Number(index)] ?? REDACTED);
}

// Context keys whose values are the user's own content by their name; their texts would not
// necessarily look like a path or be quoted.
const PRIVATE_KEY_PARTS = [
  "name",
  "comment",
  "note",
  "file",
  "path",
  "query",
  "sql",
  "values",
  "title",
  "label",
];

function isPrivateKey(key: string): boolean {
  const lower = key.toLowerCase();
  return PRIVATE_KEY_PARTS.some((part) => lower.includes(part));
}

/** A copy with every text redacted and every key named after private content left out. */
export function redactValue(value: unknown, seen = new WeakSet<object>()): unknown {
  if (typeof value === "string") return redactText(value);
  if (typeof value !== "object" || value === null) return value;
  if (seen.has(value)) return REDACTED;
  seen.add(value);
  try {
    if (Array.isArray(value)) return value.map((item) => redactValue(item, seen));
    const copy: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      if (!isPrivateKey(key)) copy[key] = redactValue(item, seen);
    }
    return copy;
  } finally {
    seen.delete(value);
  }
}

interface OutgoingEvent {
  event: string;
  properties: Record<string, unknown>;
}

interface ExceptionEntry {
  value?: unknown;
  [key: string]: unknown;
}

/**
 * The last step before anything is sent. Error reports lose what their texts quote; every other
 * event is built from fixed names and figures and goes as it is.
 */
export function redactOutgoingEvent<T extends OutgoingEvent>(event: T): T {
  if (event.event !== "$exception") return event;
  const properties = { ...event.properties };
  const list = properties.$exception_list;
  if (Array.isArray(list)) {
    properties.$exception_list = list.map((entry: ExceptionEntry) =>
      typeof entry?.value === "string" ? { ...entry, value: redactText(entry.value) } : entry,
    );
  }
  if (typeof properties.message === "string") properties.message = redactText(properties.message);
  if ("context" in properties) properties.context = redactValue(properties.context);
  return { ...event, properties };
}

// Attributes a screen recording may keep: layout, state and the shapes of icons. Anything else
// (labels, titles, alternative texts, addresses, ids of takes and cameras) can carry a name.
const REPLAY_ATTRIBUTES = new Set([
  "class",
  "style",
  "id",
  "role",
  "type",
  "tabindex",
  "dir",
  "lang",
  "disabled",
  "hidden",
  "width",
  "height",
  "viewbox",
  "xmlns",
  "d",
  "fill",
  "stroke",
  "stroke-width",
  "stroke-linecap",
  "stroke-linejoin",
  "fill-rule",
  "clip-rule",
  "points",
  "cx",
  "cy",
  "r",
  "rx",
  "ry",
  "x",
  "y",
  "x1",
  "x2",
  "y1",
  "y2",
  "transform",
  "opacity",
  "rel",
  "charset",
  "aria-hidden",
  "aria-expanded",
  "aria-selected",
  "aria-checked",
  "aria-pressed",
  "aria-disabled",
  "aria-orientation",
  "aria-modal",
  "aria-haspopup",
  "aria-current",
  "aria-live",
  "aria-controls",
  "aria-labelledby",
  "aria-describedby",
  "data-state",
  "data-side",
  "data-align",
  "data-orientation",
  "data-disabled",
  "data-highlighted",
  "data-testid",
]);

/** The value a screen recording keeps for an attribute of the page. */
export function replayAttribute(name: string, value: string): string {
  return REPLAY_ATTRIBUTES.has(name.toLowerCase()) ? value : MASKED_ATTRIBUTE;
}
