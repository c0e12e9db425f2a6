// The real application in its real window: `quorbis` under a private X server, driving Debian's
// Chromium over the DevTools pipe. Nothing is mocked; the screen is read back with ImageMagick and
// the window's geometry with xwininfo.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { WAIT_MS } from "./waits";

const run = promisify(execFile);
const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const RULE = "[APP_START] =========================================";
const BANNER = [
  RULE,
  "[APP_START] Quorbis app starting...",
  "[APP_START] Logging system initialized",
  RULE,
];
const SHOWN_LINE = /\[fw::window\]\[INFO\] Window "main" shown$/;

function appBinary(): string {
  const buildDir = process.env.QUORBIS_BUILD_DIR ?? join(REPO_ROOT, "build", "native");
  return join(buildDir, "quorbis");
}

function delay(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

// Whatever a failed test leaves running must not outlive the worker.
const leftovers = new Set<ChildProcess>();
process.once("exit", () => {
  for (const child of leftovers) child.kill("SIGKILL");
});
const cleanups: Array<() => Promise<void>> = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

interface XServer {
  display: string;
  width: number;
  height: number;
}

/** A private X server; it picks a free display number itself (-displayfd), so runs never clash. */
async function startXvfb(width: number, height: number): Promise<XServer> {
  const xvfb = spawn(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "pipe", "pipe"] },
  );
  leftovers.add(xvfb);
  const exited = new Promise<void>((done) => xvfb.once("exit", () => done()));
  cleanups.push(async () => {
    xvfb.kill("SIGTERM");
    await Promise.race([exited, delay(5_000)]);
    leftovers.delete(xvfb);
  });
  let errors = "";
  xvfb.stderr!.on("data", (chunk: Buffer) => (errors += chunk.toString()));
  const number = await new Promise<string>((done, fail) => {
    let text = "";
    const timer = setTimeout(() => fail(new Error(`Xvfb did not start:\n${errors}`)), WAIT_MS);
    (xvfb.stdio[3] as NodeJS.ReadableStream).on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        done(text.trim());
      }
    });
    xvfb.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`Xvfb exited with ${code}:\n${errors}`));
    });
  });
  return { display: `:${number}`, width, height };
}

interface RunningApp {
  home: string;
  stdout: string[];
  stderr: string[];
  waitForLine(pattern: RegExp, timeoutMs: number): Promise<string>;
  /** Resolves once `count` lines of standard output match `pattern`. */
  waitForLines(pattern: RegExp, count: number): Promise<void>;
  /** Resolves with the exit, without ending the app. */
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  /** Sends SIGTERM and resolves with the exit code (null when a signal ended it). */
  terminate(): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

async function startApp(x: XServer): Promise<RunningApp> {
  const home = await mkdtemp(join(tmpdir(), "quorbis-window-"));
  const xdg = {
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_STATE_HOME: join(home, ".local", "state"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
  };
  await Promise.all(Object.values(xdg).map((dir) => mkdir(dir, { recursive: true })));
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: home, ...xdg, DISPLAY: x.display };
  delete env.WAYLAND_DISPLAY;

  const child = spawn(appBinary(), [], { env, stdio: ["ignore", "pipe", "pipe"] });
  leftovers.add(child);
  const exited = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((done) =>
    child.once("exit", (code, signal) => {
      leftovers.delete(child);
      done({ code, signal });
    }),
  );
  cleanups.push(async () => {
    if (leftovers.has(child)) {
      child.kill("SIGKILL");
      await exited;
    }
    // A browser left behind by a killed app goes when its pipe closes, writing its profile until
    // then: give it a moment rather than report a folder that was not empty.
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  const stdout: string[] = [];
  const stderr: string[] = [];
  const watchers = new Set<() => void>();
  const collect = (stream: NodeJS.ReadableStream, into: string[]) =>
    createInterface({ input: stream, crlfDelay: Infinity }).on("line", (line) => {
      into.push(line);
      for (const watcher of [...watchers]) watcher();
    });
  collect(child.stdout!, stdout);
  collect(child.stderr!, stderr);
  const spawnError = new Promise<never>((_, fail) =>
    child.once("error", (error) =>
      fail(new Error(`cannot start ${appBinary()}: ${error.message}`)),
    ),
  );

  const waitForLine = (pattern: RegExp, timeoutMs: number) => {
    const found = new Promise<string>((done, fail) => {
      const check = () => {
        const line = stdout.find((l) => pattern.test(l));
        if (line === undefined) return;
        finish();
        done(line);
      };
      const timer = setTimeout(() => {
        finish();
        fail(
          new Error(
            `no line matching ${pattern} within ${timeoutMs} ms\n` +
              `stdout:\n${stdout.join("\n")}\nstderr:\n${stderr.slice(-40).join("\n")}`,
          ),
        );
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        watchers.delete(check);
      };
      watchers.add(check);
      check();
    });
    const early = exited.then(({ code, signal }) => {
      throw new Error(
        `quorbis ended (${code ?? signal}) before ${pattern}\n` +
          `stdout:\n${stdout.join("\n")}\nstderr:\n${stderr.slice(-40).join("\n")}`,
      );
    });
    return Promise.race([found, early, spawnError]);
  };

  const terminate = async () => {
    child.kill("SIGTERM");
    const timeout = delay(WAIT_MS).then(() => {
      throw new Error(`quorbis did not end within ${WAIT_MS} ms of SIGTERM`);
    });
    return Promise.race([exited, timeout]);
  };

  const waitForLines = async (pattern: RegExp, count: number) => {
    const seen = () => stdout.filter((line) => pattern.test(line)).length;
    for (const deadline = Date.now() + WAIT_MS; seen() < count; await delay(100)) {
      if (Date.now() > deadline || !leftovers.has(child))
        throw new Error(
          `${seen()} of ${count} lines matching ${pattern}\n` +
            `stdout:\n${stdout.slice(-40).join("\n")}\nstderr:\n${stderr.slice(-20).join("\n")}`,
        );
    }
  };

  return { home, stdout, stderr, waitForLine, waitForLines, exited, terminate };
}

interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The largest mapped Chromium window (the browser also keeps a tiny unmapped leader window). */
async function appWindowGeometry(x: XServer): Promise<Geometry | undefined> {
  const env = { ...process.env, DISPLAY: x.display };
  const ids = await run("xdotool", ["search", "--onlyvisible", "--class", "chromium"], { env })
    .then(({ stdout }) => stdout.split(/\s+/).filter(Boolean))
    .catch(() => [] as string[]); // no match exits with status 1
  let largest: Geometry | undefined;
  for (const id of ids) {
    const { stdout } = await run("xwininfo", ["-id", id], { env });
    const field = (name: string) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
    const geometry = {
      x: field("Absolute upper-left X"),
      y: field("Absolute upper-left Y"),
      width: field("Width"),
      height: field("Height"),
    };
    if (!largest || geometry.width * geometry.height > largest.width * largest.height)
      largest = geometry;
  }
  return largest;
}

/** Every visible window on the server, by name: the app's window and whatever it opened. */
async function visibleWindows(x: XServer): Promise<string[]> {
  const env = { ...process.env, DISPLAY: x.display };
  const ids = await run("xdotool", ["search", "--onlyvisible", "--name", "."], { env })
    .then(({ stdout }) => stdout.split(/\s+/).filter(Boolean))
    .catch(() => [] as string[]);
  const names: string[] = [];
  for (const id of ids)
    names.push((await run("xdotool", ["getwindowname", id], { env })).stdout.trim());
  return names;
}

/**
 * Presses the keys, in xdotool's notation, into the focused window, one after another; "button"
 * and a number clicks that mouse button where the pointer is.
 */
async function press(x: XServer, ...keys: string[]): Promise<void> {
  const env = { ...process.env, DISPLAY: x.display };
  for (const key of keys) {
    const button = /^button(\d+)$/.exec(key)?.[1];
    await run("xdotool", button ? ["click", button] : ["key", key], { env });
  }
}

/** Waits for the window's place; a failure shows what the app said, which tells why. */
async function expectWindowAt(x: XServer, app: RunningApp, wanted: Geometry): Promise<void> {
  try {
    await expect.poll(() => appWindowGeometry(x)).toEqual(wanted);
  } catch (error) {
    const said = app.stdout.filter((line) => !line.includes("[DEBUG]")).slice(-30);
    throw new Error(`${(error as Error).message}\napp output:\n${said.join("\n")}`);
  }
}

interface Screenshot {
  width: number;
  rgb: Buffer;
}

/** The whole screen as raw 8-bit RGB, as ImageMagick's import reads it from the server. */
async function screenshot(x: XServer): Promise<Screenshot> {
  const { stdout } = await run("import", ["-window", "root", "-depth", "8", "rgb:-"], {
    env: { ...process.env, DISPLAY: x.display },
    encoding: "buffer",
    maxBuffer: x.width * x.height * 3 + 1024,
  });
  expect(stdout.length).toBe(x.width * x.height * 3);
  return { width: x.width, rgb: stdout };
}

/** Colours inside `area`, and the share of pixels that differ from the most common one. */
function inkIn(shot: Screenshot, area: Geometry): { colours: number; inked: number } {
  const counts = new Map<number, number>();
  for (let row = area.y; row < area.y + area.height; row++) {
    for (let col = area.x; col < area.x + area.width; col++) {
      const i = (row * shot.width + col) * 3;
      const colour = (shot.rgb[i]! << 16) | (shot.rgb[i + 1]! << 8) | shot.rgb[i + 2]!;
      counts.set(colour, (counts.get(colour) ?? 0) + 1);
    }
  }
  const dominant = Math.max(...counts.values());
  return { colours: counts.size, inked: 1 - dominant / (area.width * area.height) };
}

/** Processes whose command line mentions `text` (the browser's profile lies inside the HOME). */
async function processesMentioning(text: string): Promise<string[]> {
  const found: string[] = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    const cmdline = await readFile(`/proc/${entry}/cmdline`, "utf8").catch(() => "");
    if (cmdline.includes(text))
      found.push(`${entry}: ${cmdline.replaceAll("\0", " ").slice(0, 120)}`);
  }
  return found;
}

describe("the app window", () => {
  it("prints the banner, shows the rendered interface and ends cleanly on SIGTERM", async () => {
    const x = await startXvfb(1920, 1080);
    const app = await startApp(x);

    await app.waitForLine(/^\[APP_START\] =+$/, WAIT_MS);
    await expect.poll(() => app.stdout.length).toBeGreaterThanOrEqual(4);
    expect(app.stdout.slice(0, 4)).toEqual(BANNER);

    await app.waitForLine(SHOWN_LINE, WAIT_MS);

    // A screen this large leaves the window at its configured size, centred.
    await expectWindowAt(x, app, { x: 160, y: 90, width: 1600, height: 900 });

    // Shown after the first render: the window holds the interface, not an empty page. A blank or
    // splash-only window is one flat colour.
    const window = (await appWindowGeometry(x))!;
    let ink = { colours: 0, inked: 0 };
    for (const deadline = Date.now() + WAIT_MS; Date.now() < deadline; await delay(250)) {
      ink = inkIn(await screenshot(x), window);
      if (ink.colours >= 8 && ink.inked > 0.001) break;
    }
    expect(ink.colours).toBeGreaterThanOrEqual(8);
    expect(ink.inked).toBeGreaterThan(0.001);

    const ended = await app.terminate();
    const stderr = app.stderr.slice(-40).join("\n");
    expect(ended, `stderr:\n${stderr}`).toEqual({ code: 0, signal: null });
    // The browser goes with the app.
    await expect.poll(() => processesMentioning(app.home)).toEqual([]);
  });

  it("fits the window to a 1366 x 768 screen: 1025 x 576, centred", async () => {
    const x = await startXvfb(1366, 768);
    const app = await startApp(x);
    await app.waitForLine(SHOWN_LINE, WAIT_MS);

    await expectWindowAt(x, app, { x: 170, y: 96, width: 1025, height: 576 });

    expect((await app.terminate()).code).toBe(0);
  });

  // What the browser does for a web page, none of which belongs in an application's window: the
  // chords of each command. The interface's own shortcuts ignore modifiers, so some of these
  // chords are its keys too: Control with "s" opens the settings page, with "i" the Info dialog,
  // and Escape closes a dialog, or leaves a page for the live view.
  const BROWSER_COMMANDS: [string, string[]][] = [
    ["reload", ["F5", "shift+F5", "ctrl+F5", "ctrl+r", "ctrl+shift+r", "XF86Reload"]],
    ["print", ["ctrl+p", "ctrl+shift+p"]],
    ["save the page", ["ctrl+s", "Escape"]],
    ["view the source", ["ctrl+u"]],
    ["find", ["ctrl+f", "F3", "shift+F3", "ctrl+g", "ctrl+shift+g"]],
    ["caret browsing", ["F7"]],
    ["developer tools", ["ctrl+shift+i", "Escape", "ctrl+shift+j", "ctrl+shift+c", "F12"]],
    ["new windows and tabs", ["ctrl+n", "ctrl+shift+n", "ctrl+t", "ctrl+shift+t"]],
    ["history", ["alt+Left", "alt+Right", "XF86Back", "XF86Forward", "button8", "button9"]],
    [
      "the browser's pages",
      ["ctrl+h", "Escape", "ctrl+j", "ctrl+shift+o", "ctrl+shift+Delete", "shift+Escape"],
    ],
  ];
  const PAGE_LOADED = /\[CONSOLE_BRIDGE\] Console lines are forwarded/;
  const PAGE_STARTED = /\[TEST\] check_test_trigger returned/;
  const CONSENT_ANSWERED = /\[SETTINGS\] Updated diagnosticsModalShown to: true/;
  // The page frame reads the storage figures as it mounts: two lines for each page shown.
  const PAGE_SHOWN = /\[STORAGE\] Attempting to get app data directory/;

  it("leaves the browser's page commands undone while the page still gets their keys", async () => {
    const x = await startXvfb(1920, 1080);
    const app = await startApp(x);
    await app.waitForLine(SHOWN_LINE, WAIT_MS);
    await app.waitForLine(PAGE_STARTED, WAIT_MS);
    // The first start asks about analytics; the dialog would keep the page's own keys.
    await press(x, "Tab", "Return");
    await app.waitForLine(CONSENT_ANSWERED, WAIT_MS);

    const shown = () => app.stdout.filter((line) => PAGE_SHOWN.test(line)).length;
    // Presses the keys again, with longer looks, until the page shows a page for them.
    const pressUntilShown = async (keys: string[], what: string) => {
      for (let look = 2_000; ; look *= 2) {
        const before = shown();
        await press(x, ...keys);
        for (const until = Date.now() + look; shown() < before + 2 && Date.now() < until; )
          await delay(100);
        if (shown() >= before + 2) return;
        if (look > WAIT_MS) throw new Error(`the page showed nothing ${what}`);
      }
    };
    // Keys reach the page in the order they were pressed, so a page it shows for the last of them
    // proves it took every key before, loaded and holding the keyboard: the settings page, then
    // the live view again. Its pages and dialogs load their code on first use, and a key pressed
    // before one is there goes where it no longer means the same (an Escape before the dialog it
    // was to close, say), so the proof is asked for again until it comes, with an Escape first
    // that closes a dialog that opened late, or leaves a page.
    const pageTookTheKeys = async (command: string) => {
      await pressUntilShown(["Escape", "ctrl+s"], `for its settings key after "${command}"`);
      await pressUntilShown(["Escape"], `for Escape on its settings page after "${command}"`);
    };
    // The mouse's buttons act on the window under the pointer.
    await run("xdotool", ["mousemove", "960", "540"], { env: { ...process.env, DISPLAY: x.display } });
    await app.waitForLines(PAGE_SHOWN, 2);
    for (const [command, chords] of BROWSER_COMMANDS) {
      await press(x, ...chords);
      await pageTookTheKeys(command);
      expect(await visibleWindows(x), command).toEqual(["Quorbis"]);
    }
    expect(app.stdout.filter((line) => PAGE_LOADED.test(line)), "loaded once").toHaveLength(1);

    // With no take under way the window closes at once, and the app with it.
    await press(x, "ctrl+w");
    const ended = await Promise.race([app.exited, delay(WAIT_MS).then(() => "still running")]);
    expect(ended).toEqual({ code: 0, signal: null });
    expect(app.stdout.filter((line) => PAGE_LOADED.test(line))).toHaveLength(1);
  });
});
