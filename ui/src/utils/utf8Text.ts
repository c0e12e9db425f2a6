// Text measured the way file systems measure names: in UTF-8 bytes, which is up to three times
// its length in UTF-16 code units (four for a character outside the first plane, which counts two).

const encoder = new TextEncoder();

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

/**
 * The longest start of `text` that fits `maxBytes`, ending between two graphemes, so that no
 * letter loses its accent or vowel sign and no flag, keycap or family is split. Only when the
 * first grapheme alone is too long is it cut between its code points.
 */
export function cutToUtf8Bytes(text: string, maxBytes: number): string {
  if (utf8Length(text) <= maxBytes) return text;
  let kept = "";
  let used = 0;
  for (const { segment } of graphemes.segment(text)) {
    const size = utf8Length(segment);
    if (used + size <= maxBytes) {
      kept += segment;
      used += size;
      continue;
    }
    if (kept !== "") break;
    for (const codePoint of segment) {
      const codePointSize = utf8Length(codePoint);
      if (used + codePointSize > maxBytes) break;
      kept += codePoint;
      used += codePointSize;
    }
    break;
  }
  return kept;
}
