// Rig for pairing phones with the real interface: the signaling stand-in on a free loopback
// port, the headless core, and one Chromium whose pages are the desktop and the phones. The
// browser runs in a network namespace of the rig's own where the machine allows one, with the
// core's and the stand-ins' ports answering as on the machine's loopback, so the links between its
// pages offer and check no address of the machine's.
//
// The bundle and the core's content-security policy name the build's signaling origin
// (https://127.0.0.1:17320). Instead of listening there, where every test run on the machine
// and every other test's app would meet, each rig maps that address inside its own browser to
// its own stand-in (a host-resolver rule), so the app under test talks to the build's origin
// unchanged and nothing else can reach, or disturb, this stand-in.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import jsQR from "jsqr";
import type { BrowserContext, Page } from "playwright-core";
import { expect, vi } from "vitest";
import { installedRecorder } from "../../../testing/live-page/readers.mjs";
import { start, type SignalingStandIn } from "../../../testing/signaling/server.mjs";
import {
  openApp,
  openContext,
  pressUntil,
  startHeadless,
  WAIT_MS,
  type HeadlessCore,
  type OpenedApp,
} from "./harness";
import { isolatedNetwork, type TestNetwork } from "./netns";

export { installedRecorder };

/**
 * Waits until the live view has a recorder installed, as the console lines after the first
 * `since` tell it: a Space pressed before then starts no take.
 */
export async function recorderReady(rig: Pick<LiveRig, "app">, since: number): Promise<void> {
  // vi.waitFor, not expect.poll: set-up hooks wait for a recorder too.
  await vi.waitFor(
    () => expect(installedRecorder(rig.app.console.slice(since)), "a recorder is installed").not.toBe("none"),
    { timeout: WAIT_MS, interval: 100 },
  );
}

const SETTINGS_FILE = fileURLToPath(
  new URL("../../../native/manifest/build_settings.json", import.meta.url),
);
export const BUILD_SIGNALING_ORIGIN = new URL(
  (JSON.parse(readFileSync(SETTINGS_FILE, "utf8")) as { signalingOrigin: string }).signalingOrigin,
);

export interface LiveRig {
  signaling: SignalingStandIn;
  core: HeadlessCore;
  app: OpenedApp;
  desktop: Page;
  /** Opens `url` (a pairing URL) as a phone in a context of its own. */
  openPhone(url: string, query?: string): Promise<Phone>;
  dispose(): Promise<void>;
}

export interface Phone {
  page: Page;
  context: BrowserContext;
  close(): Promise<void>;
}

export interface LiveRigOptions {
  /** Runs once the stand-in is up, before the app first asks it for anything. */
  beforeOpen?(signaling: SignalingStandIn): void | Promise<void>;
  /** Runs on the desktop's context before the app's page loads. */
  prepareDesktop?(context: BrowserContext): Promise<void>;
  /** Further host-resolver rules for the browser, such as an analytics sink's. */
  hostRules?: string[];
}

export async function startLiveRig(options: LiveRigOptions = {}): Promise<LiveRig> {
  const signaling = await start({ port: 0, announceIntervalMs: 500 });
  let core: HeadlessCore | undefined;
  let network: TestNetwork | undefined;
  try {
    await options.beforeOpen?.(signaling);
    core = await startHeadless();
    const buildHost = `${BUILD_SIGNALING_ORIGIN.hostname}:${BUILD_SIGNALING_ORIGIN.port || 443}`;
    const hostRules = [`MAP ${buildHost} 127.0.0.1:${signaling.port}`, ...(options.hostRules ?? [])];
    network = await isolatedNetwork();
    // Every stand-in a rule sends the browser to answers inside its namespace as well.
    const mapped = [...hostRules.join(",").matchAll(/MAP\s+\S+\s+127\.0\.0\.1:(\d+)/g)];
    const corePort = Number(new URL(core.origin).port);
    await network.reach(corePort, ...mapped.map((rule) => Number(rule[1])));
    const app = await openApp(core, {
      browserArgs: [
        `--host-resolver-rules=${hostRules.join(", ")}`,
        "--use-fake-device-for-media-stream",
        "--use-fake-ui-for-media-stream",
        "--disable-features=WebRtcHideLocalIpsWithMdns",
        "--allow-loopback-in-peer-connection",
        "--autoplay-policy=no-user-gesture-required",
      ],
      context: { ignoreHTTPSErrors: true },
      prepare: options.prepareDesktop,
      launch: network.launchChromium,
    });
    const phones = new Set<Phone>();
    const openPhone = async (url: string, query = "") => {
      const context = await openContext(app.browser, { ignoreHTTPSErrors: true });
      await context.grantPermissions(["camera"]);
      const page = await context.newPage();
      await page.goto(query ? `${url}?${query}` : url);
      const phone: Phone = {
        page,
        context,
        close: async () => {
          phones.delete(phone);
          await context.close();
        },
      };
      phones.add(phone);
      return phone;
    };
    const [started, isolated] = [core, network];
    return {
      signaling,
      core,
      app,
      desktop: app.page,
      openPhone,
      dispose: async () => {
        for (const phone of [...phones]) await phone.close().catch(() => {});
        try {
          await app.close();
        } finally {
          await isolated.dispose();
          await started.dispose();
          await signaling.close();
        }
      },
    };
  } catch (error) {
    await network?.dispose();
    await core?.dispose();
    await signaling.close();
    throw error;
  }
}

/**
 * Opens the Info dialog with its key, as a user would, and waits for the pairing QR code. The key
 * is bound once the page frame's effects have run, a moment after its first paint, and a key
 * pressed before then is lost.
 */
export async function showPairingCode(desktop: Page) {
  const dialog = desktop.getByRole("dialog", { name: "Session Info" });
  await pressUntil(desktop, "i", () => dialog.isVisible(), "the Info dialog");
  const code = dialog.getByRole("img", { name: "Pairing QR code" }).locator("svg");
  await code.waitFor({ state: "visible" });
  return code;
}

/** Reads the QR code off a screenshot of the element, as a phone's camera would. */
export async function readQrCode(desktop: Page, element: ReturnType<Page["locator"]>) {
  const png = await element.screenshot({ animations: "disabled" });
  const pixels = await desktop.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, rgba: Array.from(data.data) };
  }, png.toString("base64"));
  const decoded = jsQR(Uint8ClampedArray.from(pixels.rgba), pixels.width, pixels.height);
  return decoded?.data ?? null;
}

const LIVE_VIEW_NAME = /^Live view(: |$)/;

/** The live canvas; its accessible name lists the cameras it shows, in layout order. */
export function liveCanvas(desktop: Page) {
  return desktop.getByRole("img", { name: LIVE_VIEW_NAME });
}

const labelsOf = (name: string | null) =>
  name ? name.replace(/^Live view:? ?/, "").split(", ").filter(Boolean) : [];

/** The labels of the shown cameras, in order; none while the live view is not shown. */
export async function cameraLabels(desktop: Page): Promise<string[]> {
  const canvas = liveCanvas(desktop);
  if ((await canvas.count()) === 0) return [];
  return labelsOf(await canvas.getAttribute("aria-label").catch(() => null));
}

/**
 * Waits until the camera is shown and its part of the live canvas has changed `count` times,
 * sampled once per animation frame: a moving picture, not a frozen one. The part is the camera's
 * share of the width in the order the canvas names its cameras, as the side-by-side views place
 * pictures of like shape.
 */
export async function waitForFrames(desktop: Page, label: string, count: number) {
  await desktop.waitForFunction(
    (wanted) => {
      const name = document.querySelector('canvas[role="img"]')?.getAttribute("aria-label") ?? "";
      return name.replace(/^Live view:? ?/, "").split(", ").includes(wanted);
    },
    label,
    { timeout: WAIT_MS },
  );
  const labels = await cameraLabels(desktop);
  await liveCanvas(desktop).evaluate(
    (canvas: HTMLCanvasElement, { index, shown, wanted, timeoutMs }) =>
      new Promise<void>((resolve, reject) => {
        const sample = document.createElement("canvas");
        sample.width = 64;
        sample.height = 36;
        const context = sample.getContext("2d", { willReadFrequently: true })!;
        const stripWidth = canvas.width / shown;
        let previous: Uint8ClampedArray | null = null;
        let changes = 0;
        const timer = setTimeout(
          () => reject(new Error(`the picture changed ${changes} of ${wanted} times`)),
          timeoutMs,
        );
        const onFrame = () => {
          context.drawImage(canvas, index * stripWidth, 0, stripWidth, canvas.height, 0, 0, 64, 36);
          const pixels = context.getImageData(0, 0, 64, 36).data;
          if (previous && pixels.some((value, at) => value !== previous![at])) changes += 1;
          previous = pixels;
          if (changes >= wanted) {
            clearTimeout(timer);
            resolve();
          } else requestAnimationFrame(onFrame);
        };
        requestAnimationFrame(onFrame);
      }),
    { index: labels.indexOf(label), shown: labels.length, wanted: count, timeoutMs: WAIT_MS },
  );
}

/** The colour of the live canvas at a point given as fractions of its width and height. */
export async function liveCanvasPixel(desktop: Page, x: number, y: number) {
  return liveCanvas(desktop).evaluate(
    (canvas: HTMLCanvasElement, at) => {
      const sample = document.createElement("canvas");
      sample.width = sample.height = 1;
      const context = sample.getContext("2d", { willReadFrequently: true })!;
      const [sx, sy] = [Math.round(at.x * canvas.width), Math.round(at.y * canvas.height)];
      context.drawImage(canvas, sx, sy, 1, 1, 0, 0, 1, 1);
      const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
      return { r: r!, g: g!, b: b! };
    },
    { x, y },
  );
}
