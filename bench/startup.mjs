#!/usr/bin/env node
// Start-up time of the app window against the floor set by the browser itself.
//   quorbis:        exec of `quorbis` under a private X server until it logs that the window
//                   "main" is shown (the interface calls show after its first render).
//   bare chromium:  the same Chromium app window with the same flags on one tiny static page,
//                   until the page's load event, observed over the DevTools pipe.
// Each side gets one warm-up run (first runs create their profile and database), then
// BENCH_ITERATIONS timed runs (default 5); the medians are compared. Prints one line.
//
//   node bench/startup.mjs
// QUORBIS_BUILD_DIR names the folder holding quorbis (default build/native).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const BUILD_DIR = process.env.QUORBIS_BUILD_DIR ?? join(REPO_ROOT, "build", "native");
const QUORBIS = join(BUILD_DIR, "quorbis");
const CHROMIUM = existsSync("/usr/lib/chromium/chromium")
  ? "/usr/lib/chromium/chromium"
  : "/usr/bin/chromium";
const ITERATIONS = Math.max(1, Number(process.env.BENCH_ITERATIONS ?? 5));
const GOAL = 1.3;
const SHOWN_LINE = /\[fw::window\]\[INFO\] Window "main" shown$/;
const RUN_TIMEOUT_MS = 60_000;
const SCREEN = { width: 1920, height: 1080 };
// The app's window is 1600 x 900, centred on this screen.
const WINDOW = { width: 1600, height: 900, x: 160, y: 90 };

const delay = (ms) => new Promise((done) => setTimeout(done, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const children = new Set();
process.once("exit", () => {
  for (const child of children) child.kill("SIGKILL");
});

function track(child) {
  children.add(child);
  const exited = new Promise((done) =>
    child.once("exit", (code, signal) => {
      children.delete(child);
      done({ code, signal });
    }),
  );
  return exited;
}

async function stop(child, exited, signal = "SIGTERM") {
  if (!children.has(child)) return;
  child.kill(signal);
  const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
  await exited;
  clearTimeout(timer);
}

/** A private X server on a display number it picks itself. */
async function startXvfb() {
  const xvfb = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${SCREEN.width}x${SCREEN.height}x24`, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] },
  );
  const exited = track(xvfb);
  const number = await new Promise((done, fail) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) done(text.trim());
    });
    exited.then(({ code }) => fail(new Error(`Xvfb exited with ${code}`)));
  });
  return { display: `:${number}`, stop: () => stop(xvfb, exited) };
}

/** One start of the app: milliseconds from exec to the "shown" line. */
async function timeQuorbis(display, home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_STATE_HOME: join(home, ".local", "state"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    DISPLAY: display,
  };
  delete env.WAYLAND_DISPLAY;
  const started = performance.now();
  const child = spawn(QUORBIS, [], { env, stdio: ["ignore", "pipe", "ignore"] });
  const exited = track(child);
  try {
    return await new Promise((done, fail) => {
      const never = () => fail(new Error("quorbis never showed its window"));
      const timer = setTimeout(never, RUN_TIMEOUT_MS);
      createInterface({ input: child.stdout }).on("line", (line) => {
        if (!SHOWN_LINE.test(line)) return;
        clearTimeout(timer);
        done(performance.now() - started);
      });
      child.once("error", (error) => fail(new Error(`cannot start ${QUORBIS}: ${error.message}`)));
      exited.then(({ code, signal }) => fail(new Error(`quorbis ended (${code ?? signal}) early`)));
    });
  } finally {
    await stop(child, exited);
  }
}

/** Serves one tiny page, like the smallest interface a window could show. */
async function startPageServer() {
  const server = http.createServer((request, response) => {
    response.writeHead(request.url === "/" ? 200 : 404, { "content-type": "text/html" });
    response.end('<!doctype html><html><body style="background:#fff"><h1>Start</h1></body></html>');
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// The flags the app's window backend uses, so only the page differs.
function chromiumArgs(url, profile) {
  const args = [
    `--app=${url}`,
    `--user-data-dir=${profile}`,
    "--remote-debugging-pipe",
    "--no-first-run",
    "--no-default-browser-check",
    "--password-store=basic",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-default-apps",
    "--disable-breakpad",
    "--hide-crash-restore-bubble",
    "--disable-features=BackgroundResourceFetch",
    "--ozone-platform=x11",
    `--window-size=${WINDOW.width},${WINDOW.height}`,
    `--window-position=${WINDOW.x},${WINDOW.y}`,
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox", "--test-type");
  return args;
}

/** One bare start: milliseconds from exec to the page's load event. */
async function timeBareChromium(display, url, profile) {
  const started = performance.now();
  // Extra stdio entries become fds 3 (commands in) and 4 (replies out) of the browser.
  const child = spawn(CHROMIUM, chromiumArgs(url, profile), {
    env: { ...process.env, DISPLAY: display },
    stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
  });
  const exited = track(child);
  const commands = child.stdio[3];
  const replies = child.stdio[4];
  // A browser that has gone makes writes fail; the exit is what we act on.
  commands.on("error", () => {});
  replies.on("error", () => {});
  let nextId = 1;
  const pending = new Map();
  const send = (method, params = {}, sessionId) =>
    new Promise((done, fail) => {
      const id = nextId++;
      pending.set(id, { done, fail });
      const message = { id, method, params, ...(sessionId ? { sessionId } : {}) };
      commands.write(JSON.stringify(message) + "\0");
    });

  try {
    return await new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error("the bare page never loaded")), RUN_TIMEOUT_MS);
      let session;
      const loaded = () => {
        clearTimeout(timer);
        done(performance.now() - started);
      };
      // The initial empty document is "complete" too: only the page's own counts.
      const checkLoaded = () =>
        send(
          "Runtime.evaluate",
          {
            expression:
              `location.href === ${JSON.stringify(url)}` + ' && document.readyState === "complete"',
            returnByValue: true,
          },
          session,
        ).then((reply) => reply.result?.value === true && loaded(), () => {});
      const onEvent = (message) => {
        if (message.method === "Target.targetCreated" && !session) {
          const info = message.params.targetInfo;
          if (info.type !== "page") return;
          session = "pending";
          send("Target.attachToTarget", { targetId: info.targetId, flatten: true })
            .then(async ({ sessionId }) => {
              session = sessionId;
              await send("Page.enable", {}, session);
              await checkLoaded();
            })
            .catch(fail);
        } else if (message.method === "Page.loadEventFired" && message.sessionId === session) {
          checkLoaded();
        }
      };
      let buffer = "";
      replies.on("data", (chunk) => {
        buffer += chunk;
        for (let end = buffer.indexOf("\0"); end >= 0; end = buffer.indexOf("\0")) {
          const message = JSON.parse(buffer.slice(0, end));
          buffer = buffer.slice(end + 1);
          if (message.id !== undefined) {
            const waiter = pending.get(message.id);
            pending.delete(message.id);
            if (message.error) waiter?.fail(new Error(message.error.message));
            else waiter?.done(message.result);
          } else {
            onEvent(message);
          }
        }
      });
      child.once("error", (error) => fail(new Error(`cannot start ${CHROMIUM}: ${error.message}`)));
      exited.then(({ code, signal }) =>
        fail(new Error(`chromium ended (${code ?? signal}) early`)),
      );
      send("Target.setDiscoverTargets", { discover: true }).catch(fail);
    });
  } finally {
    send("Browser.close").catch(() => {});
    const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await exited;
    clearTimeout(timer);
  }
}

async function main() {
  if (!existsSync(QUORBIS)) throw new Error(`${QUORBIS} is not built`);
  const x = await startXvfb();
  const scratch = await mkdtemp(join(tmpdir(), "quorbis-bench-"));
  const server = await startPageServer();
  try {
    const home = join(scratch, "home");
    for (const dir of [".local/share", ".local/state", ".config", ".cache"])
      await mkdir(join(home, dir), { recursive: true });
    const profile = join(scratch, "bare-profile");

    const quorbis = [];
    const bare = [];
    // Alternating keeps a slow patch of the machine from landing on one side only.
    for (let i = 0; i <= ITERATIONS; i++) {
      const q = await timeQuorbis(x.display, home);
      await delay(200);
      const b = await timeBareChromium(x.display, server.url, profile);
      await delay(200);
      if (i > 0) {
        quorbis.push(q);
        bare.push(b);
      }
    }
    const q = median(quorbis);
    const b = median(bare);
    console.log(
      `startup: quorbis ${Math.round(q)} ms, bare chromium ${Math.round(b)} ms, ` +
        `ratio ${(q / b).toFixed(2)}x (goal <= ${GOAL}x)`,
    );
  } finally {
    server.close();
    await x.stop();
    await rm(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`startup: ${error.message}`);
  process.exit(1);
});
