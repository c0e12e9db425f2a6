import { describe, expect, it } from "vitest";
import {
  generateFilename,
  recordingExtension,
  slugify,
  uniqueFilename,
} from "../../../src/utils/recordingFilename";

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
  const name = "squat-2026-03-03-09-05-07-Tuesday.webm";

  it("keeps a free name and numbers a taken one before its extension", () => {
    expect(uniqueFilename(name, () => false)).toBe(name);
    const taken = new Set([name, "squat-2026-03-03-09-05-07-Tuesday-2.webm"]);
    expect(uniqueFilename(name, (candidate) => taken.has(candidate))).toBe(
      "squat-2026-03-03-09-05-07-Tuesday-3.webm",
    );
  });
});
