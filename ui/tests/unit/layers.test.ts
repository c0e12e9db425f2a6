// @vitest-environment node
// The interface's folders stand on one another in one direction: lib is the floor, utils and the
// recorder controllers build on it, hooks on those, and components and pages on top. An import
// that reaches up a level ties the lower module to what it should know nothing of, so it is
// caught here instead of in review.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = fileURLToPath(new URL("../../src", import.meta.url));

const ABOVE_UTILS = ["hooks", "Components", "pages", "providers", "layouts"];

// A folder, and the folders none of its modules may import.
const LAYERS: [string, string[]][] = [
  ["lib", ["utils", "recording", "telemetry", "video", "workers", ...ABOVE_UTILS]],
  ["utils", ["recording", "telemetry", "workers", ...ABOVE_UTILS]],
  ["recording", ABOVE_UTILS],
];

function modulesUnder(folder: string): string[] {
  return readdirSync(folder, { recursive: true, encoding: "utf8" })
    .filter((name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name))
    .map((name) => join(folder, name));
}

// Static imports, re-exports and dynamic imports; package names are left out.
function importedPaths(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const specifiers = [...text.matchAll(/(?:\bfrom|\bimport)\s*\(?\s*["']([^"']+)["']/g)].map(
    (match) => match[1]!,
  );
  return specifiers
    .filter((specifier) => specifier.startsWith("."))
    .map((specifier) => resolve(dirname(file), specifier));
}

const topFolder = (path: string) => relative(SRC, path).split(sep)[0]!;

describe("the interface's layers", () => {
  it.each(LAYERS)("no module of %s imports from a folder above it", (folder, above) => {
    const upward = modulesUnder(join(SRC, folder)).flatMap((file) =>
      importedPaths(file)
        .filter((target) => above.includes(topFolder(target)))
        .map((target) => `${relative(SRC, file)} -> ${relative(SRC, target)}`),
    );
    expect(upward).toEqual([]);
  });

  it("reads the imports it checks", () => {
    // Without this, a pattern that matched nothing would let every row above pass.
    const imports = modulesUnder(join(SRC, "utils")).flatMap(importedPaths).map(topFolder);
    expect(imports).toContain("lib");
  });
});
