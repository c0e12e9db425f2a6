#!/usr/bin/env node
// What the first screen's JavaScript is made of: the entry script of ui/dist and every chunk it
// imports statically (those load before anything runs), their sizes raw and gzipped, and the
// bytes each package or source of the interface contributes, read from the source maps. Chunks
// loaded by a dynamic import are listed apart, since they cost nothing before the first render.
// No goal and no ratio: it says where the bytes of bench/startup.mjs's interface share come from.
//
//   node bench/entry-bytes.mjs [dist folder]   (default ui/dist; BENCH_TOP rows, default 40)
import { readFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const DIST = resolve(process.argv[2] ?? join(REPO_ROOT, "ui", "dist"));
const TOP = Math.max(1, Number(process.env.BENCH_TOP ?? 40));

const BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const DIGIT = new Map([...BASE64].map((char, index) => [char, index]));

/** The fields of one mapping segment, each a signed VLQ number (relative to the last segment). */
function decodeSegment(text) {
  const fields = [];
  let value = 0;
  let shift = 0;
  for (const char of text) {
    const digit = DIGIT.get(char);
    if (digit === undefined) throw new Error(`not a base64 digit in a mapping: ${char}`);
    value += (digit & 31) << shift;
    if (digit & 32) {
      shift += 5;
      continue;
    }
    fields.push(value & 1 ? -(value >>> 1) : value >>> 1);
    value = 0;
    shift = 0;
  }
  return fields;
}

/**
 * Bytes of `code` per source: each segment owns the text from its column to the next segment's
 * (or the line's end). Text before a line's first segment, or under a segment without a source,
 * is counted as "(unmapped)". Columns are UTF-16 units, as the maps count them.
 */
export function bytesPerSource(code, map) {
  const totals = new Map();
  const add = (name, text) => {
    if (text) totals.set(name, (totals.get(name) ?? 0) + Buffer.byteLength(text));
  };
  const lines = code.split("\n");
  const mappingLines = map.mappings.split(";");
  let source = 0;
  lines.forEach((line, index) => {
    // Every line ends in a newline but the last; that byte belongs to no source.
    if (index < lines.length - 1) add("(unmapped)", "\n");
    const segments = (mappingLines[index] ?? "").split(",").filter(Boolean).map(decodeSegment);
    let column = 0;
    let start = 0;
    let owner = "(unmapped)";
    for (const fields of segments) {
      column += fields[0];
      add(owner, line.slice(start, column));
      start = column;
      if (fields.length >= 4) {
        source += fields[1];
        owner = map.sources[source] ?? "(unmapped)";
      } else {
        owner = "(unmapped)";
      }
    }
    add(owner, line.slice(start));
  });
  return totals;
}

/** A package's name for sources under node_modules; the path below src/ for the app's own. */
export function ownerOf(source) {
  const modules = source.lastIndexOf("node_modules/");
  if (modules >= 0) {
    const rest = source.slice(modules + "node_modules/".length).split("/");
    return rest[0].startsWith("@") ? `${rest[0]}/${rest[1]}` : rest[0];
  }
  const src = source.indexOf("src/");
  return src >= 0 ? source.slice(src) : source;
}

const STATIC_IMPORT = /(?:^|[;}\s])import\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([^"']+\.js)["']/g;
const DYNAMIC_IMPORT = /import\(\s*["']\.\/([^"']+\.js)["']\s*\)/g;

async function chunk(name) {
  const code = await readFile(join(DIST, "assets", name), "utf8");
  const map = JSON.parse(await readFile(join(DIST, "assets", `${name}.map`), "utf8"));
  return { name, code, map };
}

function kB(bytes) {
  return `${(bytes / 1000).toFixed(1)} kB`;
}

async function main() {
  const html = await readFile(join(DIST, "index.html"), "utf8");
  const entry = /<script type="module"[^>]*src="\/assets\/([^"]+\.js)"/.exec(html)?.[1];
  if (!entry) throw new Error(`no module script in ${join(DIST, "index.html")}`);

  // The entry and its static imports, transitively: all of it is fetched, compiled and run first.
  const first = new Map();
  const later = new Set();
  const queue = [entry];
  while (queue.length) {
    const name = queue.shift();
    if (first.has(name)) continue;
    const loaded = await chunk(name);
    first.set(name, loaded);
    for (const [, imported] of loaded.code.matchAll(STATIC_IMPORT)) queue.push(imported);
    for (const [, imported] of loaded.code.matchAll(DYNAMIC_IMPORT)) later.add(imported);
  }
  for (const name of first.keys()) later.delete(name);

  const owners = new Map();
  let raw = 0;
  let gzip = 0;
  console.log("first screen's chunks (raw, gzip):");
  for (const { name, code, map } of first.values()) {
    const size = Buffer.byteLength(code);
    const zipped = gzipSync(code, { level: 9 }).length;
    raw += size;
    gzip += zipped;
    console.log(`  ${name.padEnd(40)} ${kB(size).padStart(10)} ${kB(zipped).padStart(10)}`);
    for (const [source, bytes] of bytesPerSource(code, map)) {
      const owner = ownerOf(source);
      owners.set(owner, (owners.get(owner) ?? 0) + bytes);
    }
  }
  console.log(`  ${"total".padEnd(40)} ${kB(raw).padStart(10)} ${kB(gzip).padStart(10)}`);

  console.log(`\nbytes per package or source (top ${TOP}):`);
  const ranked = [...owners].sort((a, b) => b[1] - a[1]);
  for (const [owner, bytes] of ranked.slice(0, TOP)) {
    console.log(`  ${kB(bytes).padStart(10)}  ${owner}`);
  }
  const rest = ranked.slice(TOP).reduce((sum, [, bytes]) => sum + bytes, 0);
  if (rest) console.log(`  ${kB(rest).padStart(10)}  (${ranked.length - TOP} more)`);

  console.log("\nloaded by the first screen's code later (dynamic imports), raw:");
  for (const name of [...later].sort()) {
    const code = await readFile(join(DIST, "assets", name));
    console.log(`  ${name.padEnd(40)} ${kB(code.length).padStart(10)}`);
  }
}

// Piped into head, the rest of the listing has nowhere to go; that is not a failure.
process.stdout.on("error", (error) => {
  if (error.code !== "EPIPE") throw error;
  process.exit(0);
});
await main();
