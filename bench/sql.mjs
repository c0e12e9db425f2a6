#!/usr/bin/env node
// Round trip of a one-row SELECT through the SQL bridge against the round trip of `greet`, both
// called from a page over the real command channel of `quorbis-headless`. Prints one line.
//
//   node bench/sql.mjs          (QUORBIS_BUILD_DIR names the build folder; default build/native)
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const BUILD_DIR = process.env.QUORBIS_BUILD_DIR ?? join(ROOT, "build", "native");
const CALLS = Math.max(100, Number(process.env.BENCH_CALLS ?? 2000));
const GOAL = 1.5;
const { chromium } = createRequire(join(ROOT, "ui", "package.json"))("playwright-core");

const home = await mkdtemp(join(tmpdir(), "quorbis-bench-sql-"));
const core = spawn(join(BUILD_DIR, "quorbis-headless"), [], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_STATE_HOME: join(home, "state") },
  stdio: ["ignore", "pipe", "inherit"],
});
const address = await new Promise((done, fail) => {
  const timer = setTimeout(() => fail(new Error("quorbis-headless printed no address")), 20_000);
  createInterface({ input: core.stdout }).on("line", (line) => {
    if (line.startsWith("[HEADLESS] open ")) {
      clearTimeout(timer);
      done(line.slice("[HEADLESS] open ".length));
    }
  });
});

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});
try {
  const page = await browser.newPage();
  await page.goto(address);
  await page.waitForFunction(() => Boolean(window.__QUORBIS__?.core));
  const result = await page.evaluate(async (calls) => {
    const { invoke } = window.__QUORBIS__.core;
    const db = "sqlite:app.db";
    await invoke("plugin:sql|load", { db });
    const select = () =>
      invoke("plugin:sql|select", { db, query: "SELECT id, name FROM exercises WHERE id = ?", values: ["other"] });
    const greet = () => invoke("greet", { name: "bench" });
    const time = async (call) => {
      const start = performance.now();
      for (let i = 0; i < calls; i += 1) await call();
      return (performance.now() - start) / calls;
    };
    // Warm both paths, then alternate the measured rounds so drift hits both alike.
    await time(select);
    await time(greet);
    let selectMs = 0;
    let greetMs = 0;
    for (let round = 0; round < 3; round += 1) {
      selectMs += await time(select);
      greetMs += await time(greet);
    }
    return { selectMs: selectMs / 3, greetMs: greetMs / 3 };
  }, CALLS);
  const ratio = result.selectMs / result.greetMs;
  console.log(
    `sql: select ${(result.selectMs * 1000).toFixed(0)} us, greet ${(result.greetMs * 1000).toFixed(0)} us, ` +
      `ratio ${ratio.toFixed(2)}x (goal <= ${GOAL}x)`,
  );
} finally {
  await browser.close();
  core.kill("SIGTERM");
  await new Promise((done) => core.once("exit", done));
  await rm(home, { recursive: true, force: true });
}
