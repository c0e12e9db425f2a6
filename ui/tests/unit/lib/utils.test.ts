import { expect, it } from "vitest";
import { cn } from "../../../src/lib/utils";

it.each([
  ["a caller's padding overrides the default", ["px-2 py-1", "px-4"], "py-1 px-4"],
  ["the later text colour wins", ["text-red-500", "text-blue-600"], "text-blue-600"],
  ["different properties both stay", ["p-2", "text-sm", "font-bold"], "p-2 text-sm font-bold"],
  ["false, null and empty parts are dropped", ["a", false, null, undefined, "", "b"], "a b"],
  ["records by condition", [{ hidden: false, flex: true }, "gap-2"], "flex gap-2"],
  ["nested lists", [["m-1", ["m-3"]], "mx-2"], "m-3 mx-2"],
])("%s", (_case, parts, classes) => {
  expect(cn(...parts)).toBe(classes);
});
