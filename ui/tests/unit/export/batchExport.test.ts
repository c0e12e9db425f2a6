import { describe, expect, it } from "vitest";
import {
  defaultExportFileName,
  generateMarkdownContent,
  groupVideosByExercise,
  shownDuration,
  toVideoExportData,
} from "../../../src/utils/batchExport";
import { videoRecord } from "../videoRecord";

const take = videoRecord;

const NAMES: Record<string, string> = { squat: "Squat", "2": "2", "10": "10", lunge: "Lunge" };
const nameOf = (id: string | null) => (id === null ? undefined : NAMES[id]);

describe("the archive's proposed name", () => {
  it.each([
    [new Date(2026, 0, 1), "jan-01-2026.zip"],
    [new Date(2026, 1, 28), "feb-28-2026.zip"],
    [new Date(2026, 2, 7), "mar-07-2026.zip"],
    [new Date(2026, 3, 9), "apr-09-2026.zip"],
    [new Date(2026, 4, 31), "may-31-2026.zip"],
    [new Date(2026, 5, 15), "jun-15-2026.zip"],
    [new Date(2026, 6, 4), "jul-04-2026.zip"],
    [new Date(2026, 7, 20), "aug-20-2026.zip"],
    [new Date(2026, 8, 30), "sep-30-2026.zip"],
    [new Date(2026, 9, 10), "oct-10-2026.zip"],
    [new Date(2026, 10, 11), "nov-11-2026.zip"],
    [new Date(2026, 11, 31), "dec-31-2026.zip"],
    // The local date, also in the last minute of the day (the core's copy goes by UTC).
    [new Date(2026, 2, 7, 23, 59, 59), "mar-07-2026.zip"],
    [new Date(999, 2, 7), "mar-07-0999.zip"],
  ])("%s gives %s", (date, name) => {
    expect(defaultExportFileName(date)).toBe(name);
  });
});

describe("grouping by exercise", () => {
  it("keeps the order in which each name first occurs, also for names made of digits", () => {
    const groups = groupVideosByExercise(
      [
        take("a", { exerciseId: "squat" }),
        take("b", { exerciseId: "10" }),
        take("c", { exerciseId: "2" }),
        take("d", { exerciseId: "squat" }),
        take("e", { exerciseId: "gone" }),
        take("f"),
      ],
      nameOf,
    );
    expect([...groups.keys()]).toEqual(["Squat", "10", "2", "Unknown Exercise"]);
    expect(groups.get("Squat")!.videos.map((video) => video.id)).toEqual(["a", "d"]);
    expect(groups.get("Unknown Exercise")!.videos.map((video) => video.id)).toEqual(["e", "f"]);
  });

  it.each([
    ["trimmed and joined in list order", ["  Knees out ", "Slower\tdown\n"], "Knees out\nSlower\tdown"],
    ["empty and blank comments skipped", ["", "   ", null, "Fine"], "Fine"],
    ["none at all", [null, ""], ""],
    ["lines inside a comment kept", ["one\ntwo"], "one\ntwo"],
  ])("comments: %s", (_case, comments, expected) => {
    const videos = comments.map((comment, i) => take(`t${i}`, { exerciseId: "squat", comment }));
    expect(groupVideosByExercise(videos, nameOf).get("Squat")!.comments).toBe(expected);
  });
});

describe("the notes", () => {
  it("date line, then one section per exercise with its comments or a placeholder", () => {
    const groups = groupVideosByExercise(
      [
        take("a", { exerciseId: "squat", comment: "Knees out" }),
        take("b", { exerciseId: "squat", comment: "" }),
        take("c", { exerciseId: "deleted" }),
      ],
      nameOf,
    );
    expect(generateMarkdownContent(groups, new Date(2026, 2, 7, 23, 30))).toBe(
      "# Exercise Notes - March 7, 2026\n\n" +
        "## Squat\n\nKnees out\n\n" +
        "## Unknown Exercise\n\n- No comments\n\n",
    );
  });

  it("with no takes, only the date line", () => {
    expect(generateMarkdownContent(new Map(), new Date(2026, 11, 25))).toBe(
      "# Exercise Notes - December 25, 2026\n\n",
    );
  });
});

describe("the request record of a take", () => {
  const NOW = 1_800_000_000_000;
  it.each([
    [
      "a trim start alone runs to the end of the take",
      take("a", { trimStart: 3, duration: 12 }),
      "Squat",
      { trim_start: 3, trim_end: 12 },
    ],
    ["no trim: the whole take", take("b", { duration: 7.5 }), "Squat", { trim_start: 0, trim_end: 7.5 }],
    [
      "both trim points",
      take("c", { trimStart: 1.25, trimEnd: 4.5 }),
      "Squat",
      { trim_start: 1.25, trim_end: 4.5 },
    ],
    ["an exercise not in the store", take("d"), undefined, { exercise_name: "Unknown" }],
    ["an empty comment is none", take("e", { comment: "" }), "Squat", { comment: null }],
    ["a comment is sent as written", take("f", { comment: " Knees out " }), "Squat", { comment: " Knees out " }],
    ["a time that is no number is now", take("g", { timestamp: Number.NaN }), "Squat", { timestamp: NOW }],
    ["the time in whole milliseconds", take("h", { timestamp: 1_000.75 }), "Squat", { timestamp: 1_000 }],
  ])("%s", (_case, video, name, expected) => {
    const record = toVideoExportData(video, name, NOW);
    expect(record).toMatchObject({ id: video.id, filename: video.filename, ...expected });
    expect(Object.keys(record)).toEqual([
      "id",
      "filename",
      "exercise_name",
      "trim_start",
      "trim_end",
      "timestamp",
      "comment",
    ]);
  });
});

describe("the duration shown on a thumbnail", () => {
  it.each([
    [{ trimStart: 3, trimEnd: null, duration: 12 }, 9],
    [{ trimStart: null, trimEnd: 5, duration: 12 }, 5],
    [{ trimStart: 2, trimEnd: 5, duration: 12 }, 3],
    [{ trimStart: null, trimEnd: null, duration: 12 }, 12],
  ])("%o lasts %d s", (video, seconds) => {
    expect(shownDuration(video)).toBe(seconds);
  });
});
