#!/usr/bin/env node
// Round trip of a one-row SELECT through the SQL bridge against the round trip of `greet`, both
// called from a page over the real command channel of `quorbis-headless`. Prints one line.
//
//   node bench/sql.mjs          (QUORBIS_BUILD_DIR names the build folder; default build/native)
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchBrowser, openApp, startCore } from "./headless.mjs";

const CALLS = Math.max(100, Number(process.env.BENCH_CALLS ?? 2000));
const GOAL = 1.5;

const home = await mkdtemp(join(tmpdir(), "quorbis-bench-sql-"));
const core = await startCore({ home });
const browser = await launchBrowser();
try {
  const page = await openApp(browser, core.address);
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
  await core.stop();
  await rm(home, { recursive: true, force: true });
}
