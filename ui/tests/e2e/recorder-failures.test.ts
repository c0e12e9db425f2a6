// The recorder when things go wrong, end to end: Space pressed while the recorder is still being
// prepared, a preparation that fails, a worker that ends in the middle of a take, a stop the
// worker never finishes, a take whose encoder cannot be set up again, an encoder lost in the
// middle of a take (after the file holds part of it, and before), and a stop the media recorder
// never finishes. Each failure is made in
// the test's own browser (the page's or the worker's globals), never in the app; after each the
// page must be idle with a new recorder that records. One rig for the file: the real bundle in
// the headless core, the signaling stand-in and a phone painting a colour.
import { join } from "node:path";
import type { Page, Worker } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chooseWithKey, exerciseChooser, pressUntil, pressUntilAt, takeToast } from "./harness";
import {
  installedRecorder,
  liveCanvas,
  readQrCode,
  recorderReady,
  startLiveRig,
  type LiveRig,
} from "./liveSession";
import { probeVideo } from "./recordedVideo";
import { addExercise, prepareSettings, sqlSelect, videosDir } from "./takes";
import { WAIT_MS } from "./waits";

// A stop that goes unanswered is given up after half a minute (and a second per megabyte of the
// take, a fraction of one here).
const UNANSWERED_STOP_MS = 120_000;
const TEST_TIMEOUT_MS = 600_000;

let rig: LiveRig;
let desktop: Page;

const STARTED = "[CFR_RECORDING] Started at";
const ASKED_EARLY = "[CFR_RECORDING] Start asked for while the recorder is being prepared";

const linesSince = (mark: number, text: string) =>
  rig.app.console.slice(mark).filter((line) => line.includes(text)).length;

const toast = (title: string, description?: string) => {
  const titled = desktop.locator("[data-sonner-toast]", { hasText: title });
  return description ? titled.filter({ hasText: description }) : titled;
};

const recordingTime = () => desktop.getByRole("timer", { name: "Recording time" });
const chooser = () => exerciseChooser(desktop);

/** No take in progress: the live view offers its way out and the record button starts. */
async function idle() {
  await desktop.getByRole("button", { name: "Library" }).waitFor({ timeout: WAIT_MS });
  await desktop.getByRole("button", { name: "Start recording" }).waitFor({ timeout: WAIT_MS });
}

/** The worker of the recorder installed last. */
function recorderWorker(): Worker {
  const worker = desktop
    .workers()
    .filter((candidate) => candidate.url().includes("recorderWorker"))
    .at(-1);
  if (!worker) throw new Error("no recorder worker runs");
  return worker;
}

/**
 * Waits until the live view's keys are bound, so that the next Space counts: B cycles the
 * reminder bell, whose button names the mode; three presses bring it back to off.
 */
async function liveKeysBound() {
  const bell = (name: string) => desktop.getByRole("button", { name });
  for (let attempt = 0; !(await bell("Bell every 15s").isVisible()); attempt++) {
    if (attempt === 10) throw new Error("the live view's keys were never bound");
    await desktop.keyboard.press("b");
    await bell("Bell every 15s").waitFor({ timeout: 5_000 }).catch(() => {});
  }
  await desktop.keyboard.press("b");
  await bell("Bell at 10s and 5s").waitFor({ timeout: WAIT_MS });
  await desktop.keyboard.press("b");
  await bell("Enable reminder bell").waitFor({ timeout: WAIT_MS });
}

/** Leaves for the library and comes back, as after a review: the live view prepares anew. */
async function leaveAndComeBack() {
  await pressUntilAt(desktop, "l", "/library");
  await pressUntilAt(desktop, "Escape", "/");
  await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
  await liveKeysBound();
}

/** Records a short take and discards it in the chooser; the recorder must work. */
async function recordAndDiscard() {
  await desktop.keyboard.press(" ");
  await recordingTime().waitFor({ timeout: WAIT_MS });
  await desktop.keyboard.press(" ");
  await chooser().waitFor({ timeout: WAIT_MS });
  await desktop.keyboard.press("Escape");
  await chooser().waitFor({ state: "hidden", timeout: WAIT_MS });
  await idle();
}

// The codec question ("auto") is the first step of every preparation: held there, the
// recorder stays in preparation until the test lets it go on.
async function holdPreparations() {
  await desktop.evaluate(() => {
    type Question = typeof VideoEncoder.isConfigSupported;
    const page = window as unknown as { __askCodec?: Question; __letPreparationOn?: () => void };
    page.__askCodec ??= VideoEncoder.isConfigSupported.bind(VideoEncoder);
    const ask = page.__askCodec;
    const gate = new Promise<void>((resolve) => (page.__letPreparationOn = resolve));
    VideoEncoder.isConfigSupported = async (config) => {
      await gate;
      return ask(config);
    };
  });
}

/**
 * From the `kept`th frame the worker's encoders are given on, each is lost as one is whose device
 * goes: closed, so that this and every later encode throws. Nothing tells the worker but that.
 */
async function loseEncoderAfter(kept: number) {
  await recorderWorker().evaluate((frames) => {
    const scope = globalThis as unknown as Lossy;
    const encode = (scope.__encode ??= VideoEncoder.prototype.encode);
    let left = frames;
    scope.__encoderLost = false;
    VideoEncoder.prototype.encode = function (this: VideoEncoder, frame, options) {
      if (left-- <= 0 && this.state !== "closed") {
        this.close();
        scope.__encoderLost = true;
      }
      encode.call(this, frame, options);
    };
  }, kept);
}

type Lossy = { __encode?: VideoEncoder["encode"]; __encoderLost?: boolean };

const encoderLost = () =>
  recorderWorker().evaluate(() => (globalThis as unknown as Lossy).__encoderLost === true);

async function mendEncoder() {
  await recorderWorker().evaluate(() => {
    const scope = globalThis as unknown as Lossy;
    if (scope.__encode) VideoEncoder.prototype.encode = scope.__encode;
  });
}

/** Records until the encoder has been lost, then stops. */
async function recordPastTheLoss() {
  await pressUntil(desktop, " ", () => recordingTime().isVisible(), "the take to start");
  await expect.poll(encoderLost, { timeout: WAIT_MS }).toBe(true);
  await pressUntil(desktop, " ", async () => !(await recordingTime().isVisible()), "the stop");
}

async function letPreparationsOn() {
  await desktop.evaluate(() => {
    const page = window as unknown as {
      __askCodec: typeof VideoEncoder.isConfigSupported;
      __letPreparationOn: () => void;
    };
    VideoEncoder.isConfigSupported = page.__askCodec;
    page.__letPreparationOn();
  });
}

describe("the recorder when things go wrong", { timeout: TEST_TIMEOUT_MS }, () => {
  beforeAll(async () => {
    rig = await startLiveRig();
    desktop = rig.desktop;
    await prepareSettings(desktop, {
      frameRate: 30,
      recordingEngine: "webcodecs",
      recordingCodec: "auto",
      recordingResolution: "360p",
    });
    await addExercise(desktop, "squat", "Squat", 0);
    await desktop.reload();
  }, TEST_TIMEOUT_MS);

  afterAll(async () => {
    await rig?.dispose();
  });

  it("pairs a phone, for whose picture a recorder is prepared", async () => {
    const code = desktop.getByRole("img", { name: "Pairing QR code" }).locator("svg");
    await code.waitFor({ state: "visible", timeout: WAIT_MS });
    const url = await readQrCode(desktop, code);
    expect(url).toMatch(/\/connect\/[^/]+$/);
    const mark = rig.app.console.length;
    await rig.openPhone(url!, "autostart&camera=canvas&color=ff0000");
    await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    await recorderReady(rig, mark);
    await liveKeysBound();
  });

  it("starts a take pressed for while the recorder is being prepared once it is ready; a second press takes it back", async () => {
    await holdPreparations();
    await leaveAndComeBack();
    await desktop.keyboard.press(" ");
    await toast("Preparing the recorder…", "Press Space again to cancel").waitFor({ timeout: WAIT_MS });
    expect(await recordingTime().count()).toBe(0);
    expect(await toast("Recording not ready").count()).toBe(0);

    await letPreparationsOn();
    await recordingTime().waitFor({ timeout: WAIT_MS });
    await toast("Preparing the recorder…").waitFor({ state: "hidden", timeout: WAIT_MS });
    await desktop.keyboard.press(" ");
    await chooser().waitFor({ timeout: WAIT_MS });
    await desktop.keyboard.press("Escape");
    await idle();

    await holdPreparations();
    await leaveAndComeBack();
    const mark = rig.app.console.length;
    await desktop.keyboard.press(" ");
    await expect.poll(() => linesSince(mark, ASKED_EARLY), { timeout: WAIT_MS }).toBe(1);
    await toast("Preparing the recorder…").waitFor({ timeout: WAIT_MS });
    await desktop.keyboard.press(" ");
    await toast("Preparing the recorder…").waitFor({ state: "hidden", timeout: WAIT_MS });
    await letPreparationsOn();
    await recorderReady(rig, mark);
    // A start still waiting would have begun as the recorder was installed, in the same task;
    // the page's answers since then come after its line.
    await idle();
    expect(linesSince(mark, STARTED)).toBe(0);
    await recordAndDiscard();
  });

  it('says "Recording not ready" while no recorder is coming, and records once one is', async () => {
    await desktop.evaluate(() => {
      const page = window as unknown as { __Worker?: typeof Worker };
      page.__Worker = Worker;
      window.Worker = class {
        constructor() {
          throw new Error("workers refused by the test");
        }
      } as unknown as typeof Worker;
    });
    await leaveAndComeBack();
    await toast("Recording setup failed").waitFor({ timeout: WAIT_MS });
    await desktop.keyboard.press(" ");
    await toast("Recording not ready", "Camera not connected. Try reconnecting.").waitFor({
      timeout: WAIT_MS,
    });
    expect(await toast("Preparing the recorder…").count()).toBe(0);
    await idle();

    await desktop.evaluate(() => {
      window.Worker = (window as unknown as { __Worker: typeof Worker }).__Worker;
    });
    const mark = rig.app.console.length;
    await leaveAndComeBack();
    await recorderReady(rig, mark);
    await recordAndDiscard();
  });

  it("ends a take whose worker ends mid-take, saying nothing was kept, and records the next", async () => {
    await desktop.keyboard.press(" ");
    await recordingTime().waitFor({ timeout: WAIT_MS });
    const mark = rig.app.console.length;
    await recorderWorker().evaluate(() => {
      setTimeout(() => (globalThis as unknown as { close(): void }).close(), 0);
    });

    await toast("Recording could not be finished", "nothing was kept").waitFor({ timeout: WAIT_MS });
    await idle();
    expect(await chooser().count()).toBe(0);
    await recorderReady(rig, mark);
    await recordAndDiscard();
  });

  it("gives up a stop the worker never finishes, and records the next take", async () => {
    await desktop.keyboard.press(" ");
    await recordingTime().waitFor({ timeout: WAIT_MS });
    // The worker lives on, but its encoder never gives the take's last packets back.
    await recorderWorker().evaluate(() => {
      VideoEncoder.prototype.flush = () => new Promise<void>(() => {});
    });
    const mark = rig.app.console.length;
    await desktop.keyboard.press(" ");
    await recordingTime().waitFor({ state: "hidden", timeout: WAIT_MS });

    await toast("Recording could not be finished", "nothing was kept").waitFor({
      timeout: UNANSWERED_STOP_MS,
    });
    await idle();
    expect(await chooser().count()).toBe(0);
    await recorderReady(rig, mark);
    await recordAndDiscard();
  });

  it("shows a take whose encoder cannot be set up again as a failed start and stays idle", async () => {
    // The take before closed the worker's encoder; the next start must set one up.
    await recordAndDiscard();
    await recorderWorker().evaluate(() => {
      (globalThis as unknown as { VideoEncoder: unknown }).VideoEncoder = class {
        constructor() {
          throw new Error("encoder refused by the test");
        }
      };
    });
    const mark = rig.app.console.length;
    await desktop.keyboard.press(" ");
    await toast(
      "Recording setup failed",
      "The video encoder could not be set up. Check the recording settings (codec, resolution, " +
        "hardware acceleration) or try again.",
    ).waitFor({ timeout: WAIT_MS });
    await idle();
    expect(await chooser().count()).toBe(0);
    await recorderReady(rig, mark);
    await recordAndDiscard();
  });

  it("keeps what a take holds from before its encoder was lost, as a take cut short, and files it", async () => {
    await loseEncoderAfter(30);
    await recordPastTheLoss();
    expect(await takeToast(desktop, "Recording cut short")).toBe(
      "The video encoder failed during the take. Only the part recorded before then was kept.",
    );

    const mark = rig.app.console.length;
    await chooseWithKey(desktop, "1");
    await desktop.waitForURL(/\/preview\/video-/, { timeout: WAIT_MS });
    const id = new URL(desktop.url()).pathname.slice("/preview/".length);
    await expect
      .poll(() => rig.app.console.slice(mark).some((line) => line.includes("Video file saved")), {
        timeout: WAIT_MS,
      })
      .toBe(true);
    const [row] = await sqlSelect<{ filename: string; duration: number }>(
      desktop,
      "SELECT filename, duration FROM videos WHERE id = ?",
      [id],
    );
    const video = await probeVideo(join(videosDir(rig.core), row!.filename));
    expect(video.streams.map((stream) => stream.kind)).toEqual(["video"]);
    // The frames given before the loss, less any the closing encoder still held.
    expect(video.packets.length).toBeGreaterThan(0);
    expect(video.packets.length).toBeLessThanOrEqual(30);
    // The row's length is that of the file, not of the whole take.
    const lastPts = Math.max(...video.packets.map((packet) => packet.pts));
    expect(row!.duration).toBeCloseTo(lastPts + 1 / 30, 1);

    const back = rig.app.console.length;
    await pressUntilAt(desktop, "Escape", "/");
    await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    await expect
      .poll(() => installedRecorder(rig.app.console.slice(back)), { timeout: WAIT_MS })
      .toBe("webcodecs @ 30fps with 1 cameras");
  });

  it("says a take whose encoder was lost before any of it was kept could not be saved, and records the next", async () => {
    await loseEncoderAfter(0);
    await recordPastTheLoss();
    expect(await takeToast(desktop, "Recording could not be saved")).toBe(
      "The recorder could not complete the video, so nothing was kept. Please record again.",
    );
    await idle();
    expect(await chooser().count()).toBe(0);
    // In place of the figures' word, not beside it.
    await expect(takeToast(desktop, "Recording failed: video encoder issue", 0)).rejects.toThrow();

    await mendEncoder();
    await recordAndDiscard();
  });

  it("gives up a stop the media recorder never finishes, keeping the pieces it recorded, and records the next take", async () => {
    await pressUntilAt(desktop, "l", "/library");
    // Read by the live view when it mounts again.
    await prepareSettings(desktop, { recordingEngine: "mediarecorder" });
    let mark = rig.app.console.length;
    await pressUntilAt(desktop, "Escape", "/");
    await liveCanvas(desktop).waitFor({ state: "visible", timeout: WAIT_MS });
    await liveKeysBound();
    const recorder = () => installedRecorder(rig.app.console.slice(mark));
    const MEDIA_RECORDER = "mediarecorder @ 30fps with 1 cameras";
    await expect.poll(recorder, { timeout: WAIT_MS }).toBe(MEDIA_RECORDER);

    // The recorder lives on but never finishes: paused, it sends nothing more. Its pieces are
    // counted, so that the stop comes once there is something to keep.
    await desktop.evaluate(() => {
      const page = window as unknown as {
        __piecesRecorded: number;
        __mediaRecorder: { start: MediaRecorder["start"]; stop: MediaRecorder["stop"] };
      };
      const proto = MediaRecorder.prototype;
      const { start, stop } = proto;
      page.__mediaRecorder = { start, stop };
      page.__piecesRecorded = 0;
      proto.start = function (this: MediaRecorder, timeslice?: number) {
        this.addEventListener("dataavailable", (event) => {
          if (event.data.size > 0) page.__piecesRecorded += 1;
        });
        start.call(this, timeslice);
      };
      proto.stop = function (this: MediaRecorder) {
        this.pause();
      };
    });
    const piecesRecorded = () =>
      desktop.evaluate(() => (window as unknown as { __piecesRecorded: number }).__piecesRecorded);
    await desktop.keyboard.press(" ");
    await recordingTime().waitFor({ timeout: WAIT_MS });
    await expect.poll(piecesRecorded, { timeout: WAIT_MS }).toBeGreaterThan(0);
    mark = rig.app.console.length;
    await desktop.keyboard.press(" ");
    await recordingTime().waitFor({ state: "hidden", timeout: WAIT_MS });

    // The stops given up earlier in this file said nothing was kept.
    let description = "";
    while (!description.includes("the take was kept")) {
      description = await takeToast(desktop, "Recording could not be finished", UNANSWERED_STOP_MS);
    }
    const kept = rig.app.console
      .slice(mark)
      .map((line) => /\[CFR_RECORDING\] Stopped, blob size: (\d+)/.exec(line)?.[1])
      .find((size) => size !== undefined);
    expect(Number(kept)).toBeGreaterThan(0);
    await chooser().waitFor({ timeout: WAIT_MS });
    await desktop.keyboard.press("Escape");
    await chooser().waitFor({ state: "hidden", timeout: WAIT_MS });

    await desktop.evaluate(() => {
      const page = window as unknown as {
        __mediaRecorder: { start: MediaRecorder["start"]; stop: MediaRecorder["stop"] };
      };
      Object.assign(MediaRecorder.prototype, page.__mediaRecorder);
    });
    await idle();
    await expect.poll(recorder, { timeout: WAIT_MS }).toBe(MEDIA_RECORDER);
    await recordAndDiscard();
  });
});
