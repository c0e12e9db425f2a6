import { describe, expect, it } from "vitest";
import {
  readSettingsLink,
  resolveSettingsExerciseView,
  resolveSettingsSection,
} from "../../../src/utils/routeState";

describe("a link to the settings page", () => {
  it.each([
    ["exercises", "exercises"],
    ["preferences", "preferences"],
    ["privacy", "privacy"],
    ["playback", "preferences"],
    ["recording", "preferences"],
    ["about", "preferences"],
    ["Privacy", "exercises"],
    ["toString", "exercises"],
    ["", "exercises"],
    [undefined, "exercises"],
  ] as const)("with the section %j opens %s", (value, section) => {
    expect(resolveSettingsSection(value)).toBe(section);
  });

  it.each([
    ["lists", "lists"],
    ["exercises", "exercises"],
    ["LISTS", "exercises"],
    [undefined, "exercises"],
  ] as const)("with the view %j shows %s", (value, view) => {
    expect(resolveSettingsExerciseView(value)).toBe(view);
  });

  it.each([
    ["the query alone", "?section=privacy&exerciseView=lists", null, "privacy", "lists"],
    [
      "the navigation state alone",
      "",
      { section: "preferences", exerciseView: "lists" },
      "preferences",
      "lists",
    ],
    [
      "the query over the state",
      "?section=privacy",
      { section: "preferences", exerciseView: "lists" },
      "privacy",
      "lists",
    ],
    ["an empty query value over the state", "?section=", { section: "privacy" }, "", undefined],
    ["a state value that is no text", "", { section: 3, exerciseView: null }, undefined, undefined],
    ["neither", "", undefined, undefined, undefined],
  ] as const)("reads %s", (_case, search, state, section, exerciseView) => {
    expect(readSettingsLink(search, state)).toEqual({ section, exerciseView });
  });
});
