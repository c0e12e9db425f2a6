// End-to-end rig: a real headless core per test, opened in Debian's Chromium through
// playwright-core. Nothing here is mocked; the page talks to the core exactly as in the app window.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { constants as osConstants, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import {
  chromium,
  type Browser,
  type BrowserContext,
  type BrowserContextOptions,
  type Locator,
  type Page,
} from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import type { InvokeArgs } from "../../src/lib/nativeBridge";
import type { Namespace } from "./netns";
import { WAIT_MS } from "./waits";

export { WAIT_MS };

const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const OPEN_PREFIX = "[HEADLESS] open ";
const OPEN_LINE = /^\[HEADLESS\] open /;
const SWITCHES_PREFIX = "[HEADLESS] browser ";
const STOP_GRACE_MS = 10_000;
export const CHROMIUM = "/usr/bin/chromium";

export function headlessBinary(): string {
  const buildDir = process.env.QUORBIS_BUILD_DIR ?? join(REPO_ROOT, "build", "native");
  return join(buildDir, "quorbis-headless");
}

export interface HeadlessCore {
  /** The address printed by the core, secret included: only a browser should open it. */
  address: string;
  origin: string;
  /**
   * The switches the app's window starts its browser with, apart from what makes it the window:
   * a browser opened with them treats the page as the window does.
   */
  browserSwitches: string[];
  /** The core's process, for what only the system can tell (its resident size). */
  pid: number;
  /** The temporary HOME; XDG_DATA_HOME, XDG_STATE_HOME and XDG_CONFIG_HOME lie inside it. */
  home: string;
  dataHome: string;
  stateHome: string;
  configHome: string;
  stdout: string[];
  stderr: string[];
  /**
   * Resolves with the first line of either stream, already printed or still to come, that matches
   * `pattern` (a string matches a line that contains it).
   */
  waitForLine(pattern: RegExp | string, timeoutMs?: number): Promise<string>;
  /** Sends SIGTERM and resolves with the exit status (128 + signal number when killed). */
  stop(): Promise<number>;
  /** Stops the core if it still runs and removes the temporary HOME. */
  dispose(): Promise<void>;
}

// Cores still running when a worker exits early (a crashed test, an interrupted run) would
// otherwise outlive it and keep their ports.
const running = new Set<ChildProcess>();
process.once("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

function exitStatus(code: number | null, signal: NodeJS.Signals | null): number {
  if (code !== null) return code;
  return 128 + (signal ? osConstants.signals[signal] : 0);
}

function lineMatches(pattern: RegExp | string, line: string): boolean {
  return typeof pattern === "string" ? line.includes(pattern) : pattern.test(line);
}

// A fresh data folder would open the first-launch consent question over every page under test;
// tests of that question pass `settings: null` to start with no settings file at all.
const ANSWERED_CONSENT = { diagnosticsModalShown: true };

export interface StartHeadlessOptions {
  env?: Record<string, string>;
  /** The settings file the core starts with; null for none at all. */
  settings?: Record<string, unknown> | null;
  /**
   * Runs the core inside this network namespace. Its address then answers only there: the
   * helpers below that call the core from the test process cannot reach it.
   */
  namespace?: Namespace;
}

export async function startHeadless(options: StartHeadlessOptions = {}): Promise<HeadlessCore> {
  const home = await mkdtemp(join(tmpdir(), "quorbis-e2e-"));
  const dataHome = join(home, ".local", "share");
  const stateHome = join(home, ".local", "state");
  const configHome = join(home, ".config");
  await Promise.all([dataHome, stateHome, configHome].map((d) => mkdir(d, { recursive: true })));
  const settings = options.settings === undefined ? ANSWERED_CONSENT : options.settings;
  if (settings) {
    const appDir = join(dataHome, "com.quorbis.desktop");
    await mkdir(appDir, { recursive: true });
    await writeFile(join(appDir, "settings.json"), JSON.stringify(settings));
  }

  const child = (options.namespace?.spawn ?? spawn)(headlessBinary(), [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_STATE_HOME: stateHome,
      XDG_CONFIG_HOME: configHome,
      ...options.env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  running.add(child);

  const stdout: string[] = [];
  const stderr: string[] = [];
  const watchers = new Set<(line: string) => void>();
  const collect = (stream: NodeJS.ReadableStream, into: string[]) => {
    createInterface({ input: stream, crlfDelay: Infinity }).on("line", (line) => {
      into.push(line);
      for (const watcher of [...watchers]) watcher(line);
    });
  };
  collect(child.stdout!, stdout);
  collect(child.stderr!, stderr);

  let status: number | undefined;
  let resolveExit!: (status: number) => void;
  const exited = new Promise<number>((done) => (resolveExit = done));
  const settle = (value: number) => {
    running.delete(child);
    status ??= value;
    resolveExit(status);
  };
  child.once("exit", (code, signal) => settle(exitStatus(code, signal)));
  // "exit" can come before the last lines are read; "close" waits for the pipes, but a grandchild
  // holding them open must not hold up a test, hence the cap.
  const drained = new Promise<void>((done) => child.once("close", () => done()));
  const drainedOrLate = () =>
    Promise.race([drained, new Promise<void>((done) => setTimeout(done, 1_000).unref())]);
  // A binary that cannot be started never emits "exit"; 127 is the shell's status for that.
  const spawnFailed = new Promise<never>((_, reject) => {
    child.once("error", (error) => {
      settle(127);
      reject(new Error(`cannot start ${headlessBinary()}: ${error.message}`));
    });
  });

  const waitForLine = (pattern: RegExp | string, timeoutMs = WAIT_MS): Promise<string> => {
    const seen = [...stdout, ...stderr].find((line) => lineMatches(pattern, line));
    if (seen !== undefined) return Promise.resolve(seen);
    return new Promise<string>((resolveLine, reject) => {
      const finish = (outcome: () => void) => {
        clearTimeout(timer);
        watchers.delete(watch);
        outcome();
      };
      const watch = (line: string) => {
        if (lineMatches(pattern, line)) finish(() => resolveLine(line));
      };
      const timer = setTimeout(
        () =>
          finish(() =>
            reject(
              new Error(
                `no line matching ${String(pattern)} within ${timeoutMs} ms\n` +
                  `stdout:\n${stdout.join("\n")}\nstderr:\n${stderr.join("\n")}`,
              ),
            ),
          ),
        timeoutMs,
      );
      watchers.add(watch);
    });
  };

  const stop = async (): Promise<number> => {
    if (status !== undefined) return status;
    child.kill("SIGTERM");
    const killer = setTimeout(() => child.kill("SIGKILL"), STOP_GRACE_MS);
    try {
      const code = await exited;
      await drainedOrLate();
      return code;
    } finally {
      clearTimeout(killer);
    }
  };

  const dispose = async () => {
    await stop();
    await rm(home, { recursive: true, force: true });
  };

  let openLine: string;
  try {
    openLine = await Promise.race([
      waitForLine(OPEN_LINE, WAIT_MS),
      spawnFailed,
      exited.then((code) => {
        throw new Error(
          `quorbis-headless exited with status ${code} before opening\n` +
            `stdout:\n${stdout.join("\n")}\nstderr:\n${stderr.join("\n")}`,
        );
      }),
    ]);
  } catch (error) {
    await dispose();
    throw error;
  }

  const address = openLine.slice(OPEN_PREFIX.length).trim();
  const switchesLine = stdout.find((line) => line.startsWith(SWITCHES_PREFIX));
  if (switchesLine === undefined) {
    await dispose();
    throw new Error(`quorbis-headless named no browser switches\nstdout:\n${stdout.join("\n")}`);
  }
  return {
    address,
    origin: new URL(address).origin,
    browserSwitches: JSON.parse(switchesLine.slice(SWITCHES_PREFIX.length)) as string[],
    pid: child.pid!,
    home,
    dataHome,
    stateHome,
    configHome,
    stdout,
    stderr,
    waitForLine,
    stop,
    dispose,
  };

}

export interface OpenedApp {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  /** Console lines and uncaught page errors, for failure messages. */
  console: string[];
  close(): Promise<void>;
}

function chromiumArgs(): string[] {
  const args = [
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  // Chromium refuses to start as root with its sandbox on.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return args;
}

export interface OpenAppOptions {
  /** Extra Chromium switches, e.g. for fake cameras or host mappings. */
  browserArgs?: string[];
  context?: BrowserContextOptions;
  /** Runs on the new context before the app's page is opened (fake clocks, init scripts). */
  prepare?(context: BrowserContext): Promise<void>;
  /** Starts the browser, e.g. in a network namespace; default `launchChromium`. */
  launch?(extraArgs: readonly string[]): Promise<Browser>;
}

/**
 * Debian's Chromium, headless, with the switches every test browser takes and `extraArgs`;
 * `executablePath` may name a wrapper that starts it (inside a network namespace, say).
 */
export function launchChromium(
  extraArgs: readonly string[] = [],
  executablePath = CHROMIUM,
): Promise<Browser> {
  return chromium.launch({
    executablePath,
    headless: true,
    args: [...chromiumArgs(), ...extraArgs],
  });
}

interface ShownToast {
  title: string;
  description: string;
}

// Runs in every page of a context before its own scripts: notes each toast as it is shown, so a
// test can look for it afterwards. A toast goes by itself after a few seconds, and a test that
// got to look only then would miss one that was there.
function recordToastsInPage() {
  const shown: ShownToast[] = [];
  (window as unknown as { __toastsShown: ShownToast[] }).__toastsShown = shown;
  const noted = new WeakMap<Element, string>();
  const note = (toast: Element) => {
    const title = toast.querySelector("[data-title]")?.textContent ?? "";
    const description = toast.querySelector("[data-description]")?.textContent ?? "";
    const text = `${title}\n${description}`;
    if (title === "" || noted.get(toast) === text) return;
    noted.set(toast, text);
    shown.push({ title, description });
  };
  const TOAST = "[data-sonner-toast]";
  new MutationObserver((mutations) => {
    for (const mutation of mutations) {
      for (const node of [mutation.target, ...mutation.addedNodes]) {
        const element = node instanceof Element ? node : node.parentElement;
        const own = element?.closest(TOAST);
        if (own) note(own);
        if (node instanceof Element) node.querySelectorAll(TOAST).forEach(note);
      }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/**
 * A browser context for a test's pages: its waits allow for a loaded machine, and its pages note
 * every toast they show (see `takeToast`).
 */
export async function openContext(
  browser: Browser,
  options?: BrowserContextOptions,
): Promise<BrowserContext> {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(recordToastsInPage);
  return context;
}

/**
 * Resolves true as soon as `check` does, false once `timeoutMs` has passed without. Unlike
 * expect.poll it may run in a hook as well as in a test.
 */
async function waitUntil(check: () => Promise<boolean>, timeoutMs: number): Promise<boolean> {
  for (const end = Date.now() + timeoutMs; ; await new Promise((done) => setTimeout(done, 100))) {
    if (await check()) return true;
    if (Date.now() > end) return false;
  }
}

/**
 * Waits until the page has shown a toast with this title since the last one taken, and takes it,
 * so that a later call waits for a toast shown again. Resolves with its description.
 */
export async function takeToast(page: Page, title: string, timeout = WAIT_MS): Promise<string> {
  let description: string | null = null;
  const taken = async () => {
    description = await page.evaluate((wanted) => {
      const shown = (window as unknown as { __toastsShown: ShownToast[] }).__toastsShown;
      const at = shown.findIndex((toast) => toast.title === wanted);
      return at === -1 ? null : shown.splice(at, 1)[0]!.description;
    }, title);
    return description !== null;
  };
  if (!(await waitUntil(taken, timeout))) {
    const shown = await page.evaluate(
      () => (window as unknown as { __toastsShown: ShownToast[] }).__toastsShown,
    );
    throw new Error(`no toast "${title}" within ${timeout} ms; shown since: ${JSON.stringify(shown)}`);
  }
  return description!;
}

/**
 * Presses `key` until `reached` holds, looking before each press. A page binds its keys in an
 * effect a moment after it first shows, and a key pressed before then is lost.
 */
export async function pressUntil(
  page: Page,
  key: string,
  reached: () => Promise<boolean>,
  what = `${key} to take effect`,
): Promise<void> {
  // Each look is longer than the last, so that a press that did arrive is not repeated (and, for
  // a key that toggles, undone) only because the page was slow to show what it did.
  for (let attempt = 0, look = 2_000; !(await reached()); attempt++, look *= 2) {
    if (look > WAIT_MS) throw new Error(`pressed ${key} ${attempt} times, waiting for ${what}`);
    await page.keyboard.press(key);
    await waitUntil(reached, look);
  }
}

/** Presses `key` until the page is at `path`, as a key that leads to another page. */
export function pressUntilAt(page: Page, key: string, path: string): Promise<void> {
  const reached = async () => new URL(page.url()).pathname === path;
  return pressUntil(page, key, reached, `the page at ${path}`);
}

/** The exercise chooser, which asks after each take which exercise it was. */
export function exerciseChooser(page: Page): Locator {
  return page.getByRole("dialog", { name: "Which exercise was this?" });
}

/**
 * Picks the exercise at `digit` in the open exercise chooser with its key, as a user would. The
 * chooser binds its keys a moment after it shows, so the key is pressed until the chooser closes;
 * never once more, since behind it the page may take the digit for a key of its own.
 */
export async function chooseWithKey(page: Page, digit: string): Promise<void> {
  const chooser = exerciseChooser(page);
  await chooser.waitFor();
  const closed = () =>
    chooser.evaluateAll((nodes) => nodes.every((node) => node.getAttribute("data-state") !== "open"));
  await pressUntil(page, digit, closed, "the chooser to close");
}

/** Opens the core's address in a fresh headless Chromium and waits until the interface renders. */
export async function openApp(
  core: Pick<HeadlessCore, "address">,
  options: OpenAppOptions = {},
): Promise<OpenedApp> {
  const browser = await (options.launch ?? launchChromium)(options.browserArgs ?? []);
  try {
    const context = await openContext(browser, options.context);
    await options.prepare?.(context);
    const page = await context.newPage();
    const consoleLines: string[] = [];
    page.on("console", (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
    page.on("pageerror", (error) => consoleLines.push(`pageerror: ${error.message}`));

    await page.goto(core.address);
    await page.waitForSelector("#root > *", { state: "attached" });
    return { browser, context, page, console: consoleLines, close: () => browser.close() };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

export interface StartAppOptions {
  core?: StartHeadlessOptions;
  open?: OpenAppOptions;
}

export interface RunningApp {
  core: HeadlessCore;
  app: OpenedApp;
  /** Closes the browser, then stops the core and removes its HOME. */
  close(): Promise<void>;
}

/** A core with the interface open on it; a core whose page cannot be opened is disposed again. */
export async function startApp(options: StartAppOptions = {}): Promise<RunningApp> {
  const core = await startHeadless(options.core);
  let app: OpenedApp;
  try {
    app = await openApp(core, options.open);
  } catch (error) {
    await core.dispose();
    throw error;
  }
  const close = async () => {
    try {
      await app.close();
    } finally {
      await core.dispose();
    }
  };
  return { core, app, close };
}

export interface SuiteApp {
  readonly core: HeadlessCore;
  readonly app: OpenedApp;
  readonly page: Page;
}

/**
 * One core and page for the tests of the enclosing describe block, or of the whole file when
 * called at its top: started before the first test, closed after the last. A beforeAll
 * registered after this call finds the app open; an afterAll, still open.
 */
export function appForSuite(options: StartAppOptions = {}): SuiteApp {
  let running: RunningApp | undefined;
  beforeAll(async () => {
    running = await startApp(options);
  });
  afterAll(async () => {
    await running?.close();
  });
  const opened = () => {
    if (!running) throw new Error("the suite's app is used before its beforeAll has run");
    return running;
  };
  return {
    get core() {
      return opened().core;
    },
    get app() {
      return opened().app;
    },
    get page() {
      return opened().app.page;
    },
  };
}

export type InvokeOutcome = { ok: true; value: unknown } | { ok: false; error: unknown };

/** Calls a command through the page's global object, as the interface itself would. */
export function invokeInPage(
  page: Page,
  command: string,
  args?: InvokeArgs,
): Promise<InvokeOutcome> {
  return page.evaluate(
    ([name, callArgs]) =>
      window.__QUORBIS__!.core.invoke(name, callArgs).then(
        (value): InvokeOutcome => ({ ok: true, value }),
        (error: unknown): InvokeOutcome => ({ ok: false, error }),
      ),
    [command, args] as const,
  );
}

// ---- the scripted desktop of quorbis-headless: dialog answers and opened addresses ----

/** What a test answers a native dialog with: a path or null (save), a boolean (ask, confirm). */
export type DialogAnswer = string | null | boolean;

const DESKTOP_PATH = "/__fw/test/desktop";
const sessionCookies = new WeakMap<HeadlessCore, Promise<string>>();

// The route admits only requests with the run's secret cookie, exactly as the page's channel does;
// the cookie is the one the address hands out.
function sessionCookie(core: HeadlessCore): Promise<string> {
  let cookie = sessionCookies.get(core);
  if (!cookie) {
    cookie = fetch(core.address, { redirect: "manual" }).then((response) => {
      const set = response.headers.get("set-cookie");
      if (!set) throw new Error(`the core handed out no cookie (HTTP ${response.status})`);
      return set.split(";")[0]!;
    });
    sessionCookies.set(core, cookie);
  }
  return cookie;
}

async function desktopRequest(core: HeadlessCore, init: RequestInit = {}): Promise<Response> {
  const response = await fetch(core.origin + DESKTOP_PATH, {
    ...init,
    headers: { ...init.headers, cookie: await sessionCookie(core) },
  });
  if (!response.ok) {
    throw new Error(`${DESKTOP_PATH}: HTTP ${response.status} ${await response.text()}`);
  }
  return response;
}

interface DesktopReport {
  asked: { kind: string; args: unknown }[];
  opened: string[];
}

async function desktopReport(core: HeadlessCore): Promise<DesktopReport> {
  return (await (await desktopRequest(core)).json()) as DesktopReport;
}

/**
 * Queues answers for the next native dialogs, in order: each save, confirm, ask or message call
 * takes the next one; with none left the call is rejected with "No dialog answer queued".
 */
export async function queueDialogAnswers(
  core: HeadlessCore,
  ...answers: DialogAnswer[]
): Promise<void> {
  await desktopRequest(core, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ answers }),
  });
}

/** Every native dialog asked so far, oldest first: "save", "confirm", "ask" or "message". */
export async function dialogsAsked(core: HeadlessCore): Promise<{ kind: string; args: unknown }[]> {
  return (await desktopReport(core)).asked;
}

/** The addresses the page asked the desktop to open in the browser, oldest first. */
export async function urlsOpened(core: HeadlessCore): Promise<string[]> {
  return (await desktopReport(core)).opened;
}

