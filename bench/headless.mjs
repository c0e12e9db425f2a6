// Shared by the benchmarks that call commands from a page: starts `quorbis-headless` against a
// given home folder and opens Debian's Chromium through playwright-core (never a downloaded one).
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const BUILD_DIR = process.env.QUORBIS_BUILD_DIR ?? join(REPO_ROOT, "build", "native");
const { chromium } = createRequire(join(REPO_ROOT, "ui", "package.json"))("playwright-core");

// Resolves with the address the core prints once it listens, and a stop() that ends it cleanly;
// `onLine` sees every line of the core's standard output (its log, the page's log lines among it).
export async function startCore({ home, dataHome = join(home, "data"), stateHome = join(home, "state"), onLine }) {
  const core = spawn(join(BUILD_DIR, "quorbis-headless"), [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, XDG_STATE_HOME: stateHome },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((done) => core.once("exit", done));
  const address = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error("quorbis-headless printed no address")), 20_000);
    core.once("error", (error) => fail(new Error(`cannot start quorbis-headless: ${error.message}`)));
    createInterface({ input: core.stdout }).on("line", (line) => {
      onLine?.(line);
      if (line.startsWith("[HEADLESS] open ")) {
        clearTimeout(timer);
        done(line.slice("[HEADLESS] open ".length).trim());
      }
    });
  });
  return {
    address,
    async stop() {
      core.kill("SIGTERM");
      await exited;
    },
  };
}

export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      ...extraArgs,
    ],
  });
}

// A page of the app with the command interface ready.
export async function openApp(browser, address) {
  const page = await browser.newPage();
  await page.goto(address);
  await page.waitForFunction(() => Boolean(window.__QUORBIS__?.core));
  return page;
}
