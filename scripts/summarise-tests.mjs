// Adds up the results of ctest (JUnit XML) and Vitest (JSON) into one closing line:
// "tests: N passed, N failed, N skipped". Fails when a runner left no results behind.
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;
let skipped = 0;
let missing = [];

const junit = join(dir, "native.xml");
if (existsSync(junit)) {
  const xml = readFileSync(junit, "utf8");
  const suite = xml.match(/<testsuite\b[^>]*>/);
  const attr = (name) => Number((suite?.[0].match(new RegExp(`\\b${name}="(\\d+)"`)) ?? [])[1] ?? 0);
  const total = attr("tests");
  const bad = attr("failures") + attr("errors");
  const skip = attr("skipped") + attr("disabled");
  passed += total - bad - skip;
  failed += bad;
  skipped += skip;
} else missing.push("native");

for (const name of ["unit", "e2e"]) {
  const file = join(dir, `${name}.json`);
  if (!existsSync(file)) {
    missing.push(name);
    continue;
  }
  const report = JSON.parse(readFileSync(file, "utf8"));
  passed += report.numPassedTests ?? 0;
  failed += report.numFailedTests ?? 0;
  skipped += (report.numPendingTests ?? 0) + (report.numTodoTests ?? 0);
}

if (missing.length) console.log(`no results from: ${missing.join(", ")}`);
console.log(`tests: ${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 || missing.length > 0 ? 1 : 0);
