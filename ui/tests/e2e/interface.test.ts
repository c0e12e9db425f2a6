import { createHash } from "node:crypto";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page, Route } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import {
  appForSuite,
  invokeInPage,
  launchChromium,
  openApp,
  openContext,
  pressUntil,
  startHeadless,
  takeToast,
  type OpenedApp,
} from "./harness";

const APP_DIR = "com.quorbis.desktop";
const DIST = fileURLToPath(new URL("../../dist", import.meta.url));
const SHOWN_LINE = 'Window "main" shown';

const PAGE_MARKS: Record<string, (page: Page) => ReturnType<Page["locator"]>> = {
  // The library has no title of its own; its header tab says which page is shown.
  Library: (page) => page.locator('a[aria-current="page"]', { hasText: "Library" }),
  // Without a phone the live view shows its pairing screen, under the header.
  "Live View": (page) => page.locator('a[aria-current="page"]', { hasText: "Live View" }),
};
const heading = (page: Page, name: string) =>
  PAGE_MARKS[name]?.(page) ?? page.getByRole("heading", { name, exact: true });
const pathname = (page: Page) => page.evaluate(() => window.location.pathname);

/**
 * The first key after a page load, pressed until it shows: the frame binds its keys in an effect a
 * moment after its first paint, and a key pressed before then is lost.
 */
const firstKey = (page: Page, key: string, shown: ReturnType<Page["locator"]>) =>
  pressUntil(page, key, () => shown.isVisible());

/**
 * Makes one component of the running page throw while it renders, the way a broken component
 * would. React keeps each component's fiber on its host elements; the nearest component above
 * `selector` with a boolean state gets a render function that throws, and a state change makes
 * React call it. Nothing in the interface exists for this: it is the page's own React, poked
 * from outside as its developer tools do.
 */
async function throwWhileRendering(page: Page, selector: string): Promise<void> {
  await page.evaluate((hostSelector) => {
    interface Hook {
      memoizedState: unknown;
      queue: { dispatch?: (value: unknown) => void } | null;
      next: Hook | null;
    }
    interface Fiber {
      type: unknown;
      elementType: unknown;
      return: Fiber | null;
      alternate: Fiber | null;
      memoizedState: Hook | null;
    }
    const host = document.querySelector(hostSelector);
    if (!host) throw new Error(`nothing matches ${hostSelector}`);
    const fiberKey = Object.keys(host).find((key) => key.startsWith("__reactFiber$"));
    if (!fiberKey) throw new Error("no React fiber on the element");

    const booleanState = (fiber: Fiber): Hook | null => {
      if (typeof fiber.type !== "function") return null;
      for (let hook = fiber.memoizedState; hook; hook = hook.next) {
        if (hook.queue?.dispatch && typeof hook.memoizedState === "boolean") return hook;
      }
      return null;
    };
    let fiber = (host as unknown as Record<string, Fiber>)[fiberKey] ?? null;
    let hook: Hook | null = null;
    while (fiber && !(hook = booleanState(fiber))) fiber = fiber.return;
    if (!fiber || !hook) throw new Error("no stateful component above the element");

    const broken = () => {
      throw new Error("[E2E] component failed while rendering");
    };
    for (const version of [fiber, fiber.alternate]) {
      if (version) {
        version.type = broken;
        version.elementType = broken;
      }
    }
    hook.queue!.dispatch!(!hook.memoizedState);
  }, selector);
}

describe("the interface in the page", () => {
  const rig = appForSuite();

  it.each([
    ["/", "/", "Live View"],
    ["/library", "/library", "Library"],
    ["/settings", "/settings", "Settings"],
    // No such take: the review page gives up on it and returns to the live view.
    ["/preview/video-1700000000000-abcdefghi", "/", "Live View"],
    ["/export", "/library", "Library"],
    ["/no-such-page", "/", "Live View"],
    ["/settings/", "/settings/", "Settings"],
  ])("loading %s shows %s", async (path, landing, title) => {
    const { page } = rig;
    await page.goto(new URL(path, rig.core.origin).href);
    await expect.poll(() => pathname(page)).toBe(landing);
    await heading(page, title).waitFor();
  });

  it("serves every file of the interface build as it was built, each script as a script", async () => {
    const paths = (await readdir(DIST, { recursive: true, withFileTypes: true }))
      .filter((entry) => entry.isFile())
      .map((entry) => "/" + relative(DIST, join(entry.parentPath, entry.name)));
    expect(paths).toContain("/index.html");
    expect(paths.filter((path) => path.endsWith(".js")).length).toBeGreaterThan(1);

    for (const path of paths) {
      const bytes = await readFile(join(DIST, path));
      const served = await rig.page.evaluate(async (assetPath) => {
        const response = await fetch(assetPath);
        const digest = await crypto.subtle.digest("SHA-256", await response.arrayBuffer());
        return {
          status: response.status,
          type: response.headers.get("content-type") ?? "",
          sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join(""),
        };
      }, path);
      expect(served.status, path).toBe(200);
      if (path.endsWith(".js")) expect(served.type, path).toMatch(/javascript/);
      // The document gains the core's page scripts on its way out; everything else is as built.
      if (path !== "/index.html") {
        expect(served.sha256, path).toBe(createHash("sha256").update(bytes).digest("hex"));
      }
    }
  });

  it.each([
    ["/export", "/library"],
    ["/no-such-page", "/"],
  ])("a redirect from %s to %s leaves no history entry", async (path, landing) => {
    const { page } = rig;
    await page.goto(new URL("/settings", rig.core.origin).href);
    await heading(page, "Settings").waitFor();
    const afterPush = await page.evaluate((target) => {
      window.history.pushState(null, "", target);
      const length = window.history.length;
      window.dispatchEvent(new PopStateEvent("popstate"));
      return length;
    }, path);

    await expect.poll(() => pathname(page)).toBe(landing);
    // The redirect replaced the pushed entry instead of adding one after it.
    expect(await page.evaluate(() => window.history.length)).toBe(afterPush);
    await page.goBack();
    await expect.poll(() => pathname(page)).toBe("/settings");
  });

  it("sends console lines to the native standard streams in order", async () => {
    const { page } = rig;
    const tag = `[E2E-${Date.now()}]`;
    await page.evaluate((prefix) => {
      for (let i = 0; i < 25; i += 1) console.log(`${prefix} line ${i}`);
      console.info(`${prefix} info`, { n: 1 });
      console.warn(`${prefix} warn`);
      console.error(`${prefix} error`);
    }, tag);

    await rig.core.waitForLine(`${tag} error`);
    await rig.core.waitForLine(`${tag} warn`);
    const ours = rig.core.stdout.filter((line) => line.includes(tag));
    expect(ours.slice(0, 25)).toEqual(
      Array.from({ length: 25 }, (_, i) =>
        expect.stringMatching(
          new RegExp(`^\\[JS\\] \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[E2E-\\d+\\] line ${i}$`),
        ),
      ),
    );
    expect(ours.slice(25)).toEqual([
      expect.stringMatching(/^\[JS:INFO\] \S+ \[E2E-\d+\] info \{"n":1\}/),
      expect.stringMatching(/^\[JS:WARN\] \S+ \[E2E-\d+\] warn/),
    ]);
    expect(rig.core.stderr.filter((line) => line.includes(tag))).toEqual([
      expect.stringMatching(/^\[JS:ERROR\] \S+ \[E2E-\d+\] error/),
    ]);
  });

  describe("global keys", () => {
    const press = (key: string) => rig.page.keyboard.press(key);
    const infoDialog = () => rig.page.getByRole("dialog", { name: "Session Info" });

    beforeAll(async () => {
      await rig.page.goto(new URL("/", rig.core.origin).href);
      await heading(rig.page, "Live View").waitFor();
    });

    it("go between the pages", async () => {
      const { page } = rig;
      await firstKey(page, "l", heading(page, "Library"));
      await press("S");
      await heading(page, "Settings").waitFor();
      await press("Escape");
      await heading(page, "Live View").waitFor();
      await press("Escape");
      expect(await pathname(page)).toBe("/");
    });

    it("open the Info dialog, which closes with I and with Escape", async () => {
      const { page } = rig;
      await page.goto(new URL("/library", rig.core.origin).href);
      await heading(page, "Library").waitFor();

      await firstKey(page, "i", infoDialog());
      await expect.poll(() => infoDialog().getByText("v1.4.46").count()).toBe(1);
      await press("l");
      await press("i");
      await infoDialog().waitFor({ state: "detached" });
      expect(await pathname(page)).toBe("/library");

      await press("I");
      await infoDialog().waitFor();
      await press("Escape");
      await infoDialog().waitFor({ state: "detached" });
      expect(await pathname(page)).toBe("/library");
    });

    it("leave a search field's letters to the field", async () => {
      const { page } = rig;
      await page.goto(new URL("/library", rig.core.origin).href);
      await heading(page, "Library").waitFor();
      await page.evaluate(() => {
        const field = document.createElement("input");
        field.type = "search";
        field.setAttribute("aria-label", "Search");
        document.querySelector("main")!.append(field);
      });
      await page.getByLabel("Search").pressSequentially("sil");
      expect(await page.getByLabel("Search").inputValue()).toBe("sil");
      expect(await pathname(page)).toBe("/library");
      expect(await infoDialog().count()).toBe(0);
    });

    it("F12 switches the statistics overlay flag", async () => {
      const { page } = rig;
      await page.goto(new URL("/library", rig.core.origin).href);
      await heading(page, "Library").waitFor();
      const stored = () =>
        page.evaluate(() => window.localStorage.getItem("mendora_webrtc_stats_enabled"));
      const before = await stored();
      const switched = before === "true" ? "false" : "true";
      await pressUntil(page, "F12", async () => (await stored()) === switched);
      await press("F12");
      await expect.poll(stored).toBe(before === "true" ? "true" : "false");
    });
  });

  it("keeps a changed setting across a reload", async () => {
    const { page } = rig;
    const loads = () =>
      rig.core.stdout.filter((line) => line.includes("[SETTINGS] Loaded settings:"));
    const outcome = await invokeInPage(page, "update_setting", {
      key: "videoQuality",
      value: "high",
    });
    expect(outcome).toMatchObject({ ok: true });
    const loadsBefore = loads().length;

    await page.reload();
    await expect.poll(() => loads().length).toBe(loadsBefore + 1);
    const loaded = loads().at(-1)!;
    const record = JSON.parse(loaded.slice(loaded.indexOf("{"))) as Record<string, unknown>;
    expect(record.videoQuality).toBe("high");
  });

  it("shows the error card after a render error and comes back on the same route", async () => {
    const { page } = rig;
    await page.goto(new URL("/settings", rig.core.origin).href);
    await heading(page, "Settings").waitFor();

    await throwWhileRendering(page, "main h2");

    const card = page.getByRole("alert");
    await card.getByText("Something went wrong").waitFor();
    expect(await heading(page, "Settings").count()).toBe(0);
    expect(await page.locator("body").textContent()).not.toContain("component failed");
    await rig.core.waitForLine(
      /^\[JS:ERROR\] \S+ \[ERROR_BOUNDARY\] Uncaught error in the page tree/,
    );

    await page.getByRole("button", { name: "Reload App" }).click();
    await heading(page, "Settings").waitFor();
    expect(await pathname(page)).toBe("/settings");
    expect(await page.getByRole("alert").count()).toBe(0);
  });
});

describe("start-up", () => {
  it("shows the window only once the interface has rendered", async () => {
    const core = await startHeadless();
    const browser = await launchChromium();
    try {
      const page = await (await openContext(browser)).newPage();
      // The main script is held back for a while: no interface, so no window either.
      let release!: () => void;
      const released = new Promise<void>((done) => (release = done));
      await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
        await released;
        await route.continue();
      });
      // Every command travels as one request; the show request is looked at on its way out.
      const rootAtShow: number[] = [];
      await page.route(/\/__fw\/invoke$/, async (route) => {
        const { cmd } = route.request().postDataJSON() as { cmd: string };
        if (cmd === "plugin:window|show") {
          rootAtShow.push(
            await page.evaluate(() => document.getElementById("root")!.childElementCount),
          );
        }
        await route.continue();
      });

      await page.goto(core.address, { waitUntil: "commit" });
      await page.waitForSelector("#root", { state: "attached" });
      await new Promise((done) => setTimeout(done, 1_500));
      expect(await page.evaluate(() => document.getElementById("root")!.childElementCount)).toBe(0);
      expect(core.stdout.some((line) => line.includes(SHOWN_LINE))).toBe(false);

      release();
      await core.waitForLine(SHOWN_LINE);
      expect(rootAtShow).toHaveLength(1);
      expect(rootAtShow[0]).toBeGreaterThan(0);
      expect(core.stdout.filter((line) => line.includes(SHOWN_LINE))).toHaveLength(1);
    } finally {
      await browser.close();
      await core.dispose();
    }
  });

  it("raises the three test errors when the trigger file is there", async () => {
    const core = await startHeadless();
    const dataDir = join(core.dataHome, APP_DIR);
    await mkdir(dataDir, { recursive: true });
    await writeFile(join(dataDir, "test-errors.json"), "{}");
    let app: OpenedApp | undefined;
    try {
      app = await openApp(core);
      await core.waitForLine("[TEST] check_test_trigger returned: true");
      await core.waitForLine("[TEST] All test errors scheduled");

      const unknown = "nonexistent_test_command_that_does_not_exist";
      const failure =
        `[NATIVE_COMMAND] Native command '${unknown}' failed: ` +
        `Command ${unknown} not allowed by ACL`;
      await core.waitForLine(failure);
      // One line from the command wrapper, with the native text; nothing else repeats it.
      expect(core.stderr.filter((line) => line.includes(failure))).toEqual([
        expect.stringMatching(/^\[JS:ERROR\] /),
      ]);
      const opened = app;
      await expect
        .poll(() => opened.console.filter((line) => line.startsWith("pageerror: [TEST]")))
        .toEqual([
          "pageerror: [TEST] Global error handler test",
          "pageerror: [TEST] Unhandled rejection handler test",
        ]);
    } finally {
      await app?.close();
      await core.dispose();
    }
  });
});

describe("code loaded after the first screen", () => {
  it("opens a dialog asked for while its code loads, says so when it fails, and fetches it again", async () => {
    const core = await startHeadless();
    const browser = await launchChromium();
    try {
      const page = await (await openContext(browser)).newPage();
      // The Info dialog's chunk: each request is held for the test to answer, or refused at once.
      let refuse = false;
      const held: Route[] = [];
      await page.route(/\/assets\/InfoModal-[^/]+\.js$/, async (route) => {
        if (refuse) await route.abort("connectionrefused");
        else held.push(route);
      });
      await page.goto(core.address);
      // The first paint starts loading it; by then the frame's keys are bound.
      await expect.poll(() => held.length).toBe(1);

      const dialog = page.getByRole("dialog", { name: "Session Info" });
      await page.keyboard.press("i");
      refuse = true;
      await held[0]!.abort("connectionrefused");
      await takeToast(page, "Failed to open the Session Info dialog");
      expect(await dialog.count()).toBe(0);

      refuse = false;
      await page.keyboard.press("i");
      await expect.poll(() => held.length).toBe(2);
      expect(await dialog.count()).toBe(0);
      await held[1]!.continue();
      await dialog.waitFor();
    } finally {
      await browser.close();
      await core.dispose();
    }
  });
});
