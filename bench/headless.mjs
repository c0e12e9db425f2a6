// Shared by the benchmarks that call commands from a page: starts `quorbis-headless` against a
// given home folder and opens Debian's Chromium through playwright-core (never a downloaded one).
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as hold } from "node:timers/promises";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const BUILD_DIR = process.env.QUORBIS_BUILD_DIR ?? join(REPO_ROOT, "build", "native");

// Deadlines of the live benchmarks: they only turn something that never happens into an error
// saying what.
export const WAIT_MS = 60_000;

/** The load average over 1, 5 and 15 minutes, printed beside every live figure. */
export const load = () => loadavg().map((value) => value.toFixed(1)).join(" ");

/** Polls `check` until it yields a truthy value, which it returns, or fails after `ms`. */
export async function until(what, check, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} within ${ms} ms`);
    await hold(100);
  }
}
const { chromium } = createRequire(join(REPO_ROOT, "ui", "package.json"))("playwright-core");

/** The signaling origin the bundle and the core's policy name; benchmarks map it to a stand-in. */
export const BUILD_SIGNALING_ORIGIN = new URL(
  JSON.parse(readFileSync(join(REPO_ROOT, "native/manifest/build_settings.json"), "utf8")).signalingOrigin,
);

/**
 * A temporary home whose data folder says the first-launch consent question was answered: that
 * dialog would take the keys the live benchmarks press. `appData` is the application's folder.
 */
export async function makeLiveHome(name) {
  const home = await mkdtemp(join(tmpdir(), `quorbis-bench-${name}-`));
  const appData = join(home, "data", "com.quorbis.desktop");
  await mkdir(appData, { recursive: true });
  await writeFile(join(appData, "settings.json"), JSON.stringify({ diagnosticsModalShown: true }));
  return { home, appData };
}

/**
 * The switches of a browser whose pages are the desktop and phones on loopback: the build's
 * signaling origin mapped to the stand-in on `signalingPort`, loopback links, no prompts.
 */
export function liveBrowserArgs(signalingPort, { fakeCamera = true } = {}) {
  const origin = BUILD_SIGNALING_ORIGIN;
  return [
    `--host-resolver-rules=MAP ${origin.hostname}:${origin.port || 443} 127.0.0.1:${signalingPort}`,
    ...(fakeCamera ? ["--use-fake-device-for-media-stream"] : []),
    "--use-fake-ui-for-media-stream",
    "--disable-features=WebRtcHideLocalIpsWithMdns",
    "--allow-loopback-in-peer-connection",
    "--autoplay-policy=no-user-gesture-required",
  ];
}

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
