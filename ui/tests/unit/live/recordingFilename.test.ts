import { describe, expect, it } from "vitest";
import {
  generateFilename,
  MAX_FILENAME_BYTES,
  recordingExtension,
  slugify,
  uniqueFilename,
} from "../../../src/utils/recordingFilename";
import { cutToUtf8Bytes, utf8Length } from "../../../src/utils/utf8Text";

describe("slugify", () => {
  it.each([
    ["Knee Bend (Left)", "knee-bend-left"],
    ["  Squat  ", "squat"],
    ["Arm__raise -- slow", "arm-raise-slow"],
    ["-Lunge-", "lunge"],
    ["Übung 2", "übung-2"],
    // The same word typed with a combining accent.
    ["U\u0308bung", "übung"],
    ["Приседания", "приседания"],
    ["!!!", ""],
  ])("%j gives %j", (name, slug) => {
    expect(slugify(name)).toBe(slug);
  });
});

describe("generateFilename", () => {
  const webm = { type: "video/webm" };

  it.each([
    ["Squat", new Date(2026, 2, 3, 9, 5, 7), { type: "video/webm;codecs=vp9" }, "squat-2026-03-03-09-05-07-Tuesday.webm"],
    ["Squat", new Date(2026, 2, 3, 9, 5, 7), { type: "video/mp4" }, "squat-2026-03-03-09-05-07-Tuesday.mp4"],
    ["Squat", new Date(2026, 2, 3, 9, 5, 7), { type: "" }, "squat-2026-03-03-09-05-07-Tuesday.mp4"],
    // The start, a Saturday just before midnight, names the take, not the stop on Sunday.
    ["Knee Bend (Left)", new Date(2026, 2, 7, 23, 59, 59), webm, "knee-bend-left-2026-03-07-23-59-59-Saturday.webm"],
    ["", new Date(2026, 0, 4, 0, 0, 0), webm, "exercise-2026-01-04-00-00-00-Sunday.webm"],
    ["!!!", new Date(2026, 0, 4, 0, 0, 0), webm, "exercise-2026-01-04-00-00-00-Sunday.webm"],
  ])("%j started %s", (name, start, file, expected) => {
    expect(generateFilename(name, start, file)).toBe(expected);
  });

  it.each([
    ["video/webm", "webm"],
    ["Video/WebM; codecs=\"vp8\"", "webm"],
    ["video/x-matroska;codecs=avc1", "mp4"],
  ])("type %j ends in .%s", (type, extension) => {
    expect(recordingExtension(type)).toBe(extension);
  });
});

describe("uniqueFilename", () => {
  const start = new Date(2026, 2, 3, 9, 5, 7);
  const nameFor = (copy: number) =>
    generateFilename("Squat", start, { type: "video/webm" }, slugify, copy);

  it("keeps a free name and numbers a taken one before its extension", () => {
    expect(uniqueFilename(nameFor, () => false)).toBe("squat-2026-03-03-09-05-07-Tuesday.webm");
    const taken = new Set([
      "squat-2026-03-03-09-05-07-Tuesday.webm",
      "squat-2026-03-03-09-05-07-Tuesday-2.webm",
    ]);
    expect(uniqueFilename(nameFor, (candidate) => taken.has(candidate))).toBe(
      "squat-2026-03-03-09-05-07-Tuesday-3.webm",
    );
  });
});

// Exercise names may hold 100 UTF-16 code units; in UTF-8 that is up to 300 bytes.
describe("a take of an exercise with a long name", () => {
  const start = new Date(2026, 2, 3, 9, 5, 7);
  const webm = { type: "video/webm" };
  const tail = "-2026-03-03-09-05-07-Tuesday";
  const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  const graphemes = (text: string) => [...segmenter.segment(text)].map((part) => part.segment);

  it.each([
    ["Chinese", "深蹲".repeat(50)],
    ["Chinese words", `${"深".repeat(70)} ${"蹲".repeat(29)}`],
    ["keycap emoji", "1\uFE0F\u20E3".repeat(33)],
    ["emoji between words", `🏋️‍♀️ 🇩🇪 👨‍👩‍👧 ${"深".repeat(70)}`],
    ["Arabic presentation forms with vowel marks", "\uFEE3\u064E".repeat(50)],
    ["Hebrew with points", "שָׁלוֹם ".repeat(12)],
    ["Arabic", "تمرين الركبة ".repeat(7)],
    ["Latin", "Knee bend ".repeat(10)],
  ])("in %s fits the file system and cuts only its slug", (_, exerciseName) => {
    const slug = slugify(exerciseName);
    for (const [copy, suffix] of [[1, ""], [2, "-2"], [1000, "-1000"]] as const) {
      const name = generateFilename(exerciseName, start, webm, slugify, copy);
      expect(utf8Length(name)).toBeLessThanOrEqual(MAX_FILENAME_BYTES);
      expect(name.endsWith(`${tail}${suffix}.webm`)).toBe(true);
      const kept = name.slice(0, -`${tail}${suffix}.webm`.length);
      expect(kept).not.toMatch(/-$/);
      // Whole graphemes of the slug, from its start: nothing is split.
      const keptGraphemes = graphemes(kept);
      expect(keptGraphemes).toEqual(graphemes(slug).slice(0, keptGraphemes.length));
      expect(keptGraphemes.length).toBeGreaterThan(0);
    }
  });

  it("is left whole when it fits", () => {
    const hebrew = "שָׁלוֹם ".repeat(12).trim();
    expect(generateFilename(hebrew, start, webm)).toBe(`${slugify(hebrew)}${tail}.webm`);
  });

  it("gets distinct numbered names that all fit", () => {
    const exerciseName = "深蹲".repeat(50);
    const taken = new Set<string>();
    for (let take = 0; take < 3; take += 1) {
      const name = uniqueFilename(
        (copy) => generateFilename(exerciseName, start, webm, slugify, copy),
        (candidate) => taken.has(candidate),
      );
      expect(utf8Length(name)).toBeLessThanOrEqual(MAX_FILENAME_BYTES);
      taken.add(name);
    }
    expect(taken.size).toBe(3);
  });
});

describe("cutToUtf8Bytes", () => {
  it.each([
    ["fits as it is", "squat", 5, "squat"],
    ["Latin", "squat", 4, "squa"],
    ["Chinese, never half a character", "深蹲深", 8, "深蹲"],
    ["a flag stays whole", "🇩🇪🇫🇷", 12, "🇩🇪"],
    ["a family joined by ZWJ stays whole", "a👨‍👩‍👧b", 18, "a"],
    ["a keycap stays whole", "1\uFE0F\u20E3" + "2\uFE0F\u20E3", 13, "1\uFE0F\u20E3"],
    ["a skin tone stays with its hand", "👍🏽👍🏽", 11, "👍🏽"],
    ["a Hebrew letter keeps its points", "שָׁלוֹם", 7, "שָׁ"],
    ["an Arabic letter keeps its vowel mark", "بِسْمِ", 7, "بِ"],
    // A single grapheme longer than the room is all there is to keep from.
    ["one grapheme too long for the room", "e\u0301\u0301\u0301", 5, "e\u0301\u0301"],
  ])("%s", (_, text, maxBytes, expected) => {
    const cut = cutToUtf8Bytes(text, maxBytes);
    expect(cut).toBe(expected);
    expect(utf8Length(cut)).toBeLessThanOrEqual(maxBytes);
  });
});
