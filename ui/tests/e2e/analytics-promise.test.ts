// What the consent dialog promises, checked where it is kept: one run of the real interface on the
// real core, with the analytics stand-in recording every request the client makes. The user
// agrees, names an exercise, comments a take and meets errors that name a file; later withdraws
// and does the same again. Afterwards the sink's whole log is searched for the user's own words,
// and nothing may have been captured after the withdrawal.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import {
  start as startSignaling,
  type SignalingStandIn,
} from "../../../testing/signaling/server.mjs";
import { sentEvents, startMappedSink, BUILD_ANALYTICS_KEY, type MappedSink } from "./analyticsSink";
import {
  invokeInPage,
  openApp,
  startHeadless,
  WAIT_MS,
  type HeadlessCore,
  type OpenedApp,
} from "./harness";
import { BUILD_SIGNALING_ORIGIN } from "./liveSession";
import { isolatedNetwork, type TestNetwork } from "./netns";
import { seedTake, sqlExecute, sqlSelect } from "./takes";

const media = inject("testMedia");

// Distinctive words, so that a find means a leak and not a coincidence.
const BEFORE = {
  exercise: "Kestrelmarker Lunge",
  comment: "Ospreymarker: the left knee still drifts inward",
  uncaught: "Cannot play heronmarker-clip.webm from /home/pat/heronmarker",
};
const AFTER = {
  exercise: "Kestrelafter Squat",
  comment: "Ospreyafter: better today",
  uncaught: "Cannot play heronafter-clip.webm",
};
const TAKE = "video-1700000000000-promise01";
const FILE = "heronmarker-lunge_2026-12-16_14-05-09_Wednesday.webm";
// A damaged row: the core refuses the name, and its refusal quotes it.
const BROKEN_TAKE = "video-1700000000001-promise02";
const BROKEN_FILE = "heronmarker/take.webm";

let sink: MappedSink;
let signaling: SignalingStandIn;
let network: TestNetwork;
let core: HeadlessCore;
let app: OpenedApp;
let page: Page;

const sinkText = () => JSON.stringify(sink.requests()).toLowerCase();
const events = () => sentEvents(sink.requests());
const exceptionModules = () =>
  events()
    .filter((event) => event.event === "$exception")
    .map((event) => String(event.properties?.module));

// The recorder holds its snapshots back until the person at the screen does something.
async function moveMouse() {
  for (const [x, y] of [
    [60, 60],
    [240, 180],
    [400, 300],
  ] as const) {
    await page.mouse.move(x, y, { steps: 3 });
  }
}

// Everything happens inside one page load, as the user would go: a fresh load would start the
// analytics client afresh, and reports raised before it has loaded are dropped, not kept.
const card = (id: string) => page.locator(`[data-video-card="${id}"]`);

async function openTakeFromLibrary(id: string) {
  await card(id).click();
  await page.waitForSelector('[data-testid="preview-video"].opacity-100');
  await moveMouse();
}

async function backToLibrary() {
  await page.keyboard.press("Escape");
  await page.waitForURL("**/library");
  await card(TAKE).locator("img").waitFor();
  await moveMouse();
}

/** Files the open take under a new exercise, named in the chooser as a user would. */
async function nameExercise(name: string) {
  await page.getByTitle("Change exercise (X)").click();
  const field = page.getByPlaceholder("Exercise name");
  // With no exercise yet the chooser opens straight on the name field.
  const newExercise = page.getByRole("button", { name: "New exercise..." });
  await field.or(newExercise).first().waitFor();
  if (!(await field.isVisible())) await newExercise.click();
  await field.fill(name);
  await field.press("Enter");
  await page.getByRole("dialog").waitFor({ state: "detached" });
}

async function saveComment(text: string) {
  await page.keyboard.press("m");
  const field = page.getByRole("textbox", { name: "Comment" });
  await field.fill(text);
  await field.press("Control+Enter");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await expect.poll(() => page.getByTestId("preview-comment").textContent()).toBe(text);
  await moveMouse();
}

/** Opens the damaged take (the core refuses its file name) and raises an error naming a file. */
async function meetErrors(uncaught: string) {
  await card(BROKEN_TAKE).click();
  // The review page gives up on a take it cannot play and goes to the live view.
  await page.waitForURL(`${core.origin}/`);
  await page.evaluate((message) => {
    setTimeout(() => {
      throw new Error(message);
    });
  }, uncaught);
  await moveMouse();
}

/** Answers the first-launch question; resolves once the interface has applied the answer. */
async function answerConsent(agree: boolean) {
  const dialog = page.getByRole("dialog", { name: "Help Improve Quorbis" });
  await dialog.waitFor();
  const toggle = dialog.getByRole("switch");
  if ((await toggle.getAttribute("aria-checked")) !== String(agree)) await toggle.click();
  const applied = page.waitForEvent("console", {
    predicate: (line) =>
      line
        .text()
        .includes(agree ? "Telemetry enabled - opted in" : "Telemetry disabled - opted out"),
    timeout: WAIT_MS,
  });
  await dialog.getByRole("button", { name: "Continue" }).click();
  await applied;
  await dialog.waitFor({ state: "detached" });
}

beforeAll(async () => {
  sink = await startMappedSink();
  signaling = await startSignaling({ port: 0 });
  // No settings file: the first-launch question is asked.
  core = await startHeadless({ settings: null });
  // The browser has a network of its own, where only the core and the two stand-ins answer.
  network = await isolatedNetwork();
  await network.reach(
    ...[core.origin, sink.origin, signaling.origin].map((origin) => Number(new URL(origin).port)),
  );
  const signalingHost = `${BUILD_SIGNALING_ORIGIN.hostname}:${BUILD_SIGNALING_ORIGIN.port || 443}`;
  app = await openApp(core, {
    browserArgs: [
      `--host-resolver-rules=${sink.rule}, MAP ${signalingHost} 127.0.0.1:${signaling.port}`,
    ],
    context: { ignoreHTTPSErrors: true },
    launch: network.launchChromium,
  });
  page = app.page;
  await seedTake(page, {
    id: TAKE,
    file: media.webm,
    filename: FILE,
    timestamp: Date.now() - 60_000,
    duration: media.seconds,
    thumbnail: media.jpeg,
  });
  await seedTake(page, {
    id: BROKEN_TAKE,
    file: media.webm,
    timestamp: Date.now() - 120_000,
    duration: media.seconds,
  });
  await sqlExecute(page, "UPDATE videos SET filename = ? WHERE id = ?", [BROKEN_FILE, BROKEN_TAKE]);
});

afterAll(async () => {
  await app?.close();
  await network?.dispose();
  await core?.dispose();
  await signaling?.close();
  await sink?.close();
});

describe("the consent dialog's promise", () => {
  let secret = "";

  it("nothing leaves while the question is open", async () => {
    // The client has started, so its silence means something.
    await expect
      .poll(() =>
        page.evaluate(
          (key) => Object.keys(localStorage).some((name) => name.includes(key)),
          BUILD_ANALYTICS_KEY,
        ),
      )
      .toBe(true);
    // The pairing session is up as well: its secret is one of the things to look for.
    await expect
      .poll(() =>
        signaling.control
          .requests()
          .find((entry) => entry.path.endsWith("/broadcasting/auth") && entry.status === 200),
      )
      .toBeDefined();
    const auth = signaling.control.requests().find((entry) => entry.path.endsWith("/auth"));
    secret = String((auth?.body as { session_secret?: unknown }).session_secret);
    expect(secret.length).toBeGreaterThan(16);
    expect(sink.requests()).toEqual([]);
  });

  it("after agreeing, reports and recordings arrive without the user's content", async () => {
    await answerConsent(true);
    await expect.poll(() => events().map((event) => event.event)).toContain("$opt_in");

    await page.keyboard.press("l");
    await page.waitForURL("**/library");
    await openTakeFromLibrary(TAKE);
    await nameExercise(BEFORE.exercise);
    await expect
      .poll(async () => {
        const rows = await sqlSelect(page, "SELECT exercise_id FROM videos WHERE id = ?", [TAKE]);
        return rows[0];
      })
      .toEqual({ exercise_id: "kestrelmarker-lunge" });
    await saveComment(BEFORE.comment);
    await backToLibrary();
    await meetErrors(BEFORE.uncaught);

    // What must have arrived, so that the search below searches something: the event of the new
    // exercise, the clicks on the library's cards, the three error reports, and recordings of the
    // comment and of the library's card.
    await expect
      .poll(() => events().map((event) => event.event))
      .toEqual(expect.arrayContaining(["exercise_created", "$autocapture"]));
    await expect
      .poll(exceptionModules)
      .toEqual(expect.arrayContaining(["NATIVE_COMMAND", "PREVIEW_PAGE", "GLOBAL_ERROR"]));
    await expect.poll(sinkText).toContain("preview-comment");
    await expect.poll(sinkText).toContain("data-video-card");
    expect(sinkText()).toContain("[redacted]");

    const text = sinkText();
    for (const leak of [
      "kestrelmarker",
      "ospreymarker",
      "heronmarker",
      secret.toLowerCase(),
      // Addresses of the library's files and thumbnails name them too.
      "/__fw/asset",
      "thumbnails",
    ]) {
      expect(text, leak).not.toContain(leak);
    }
  });

  it("after withdrawing, nothing more is captured", async () => {
    // The question comes back on the next start, where the user now turns the switch off.
    expect(
      await invokeInPage(page, "update_setting", { key: "diagnosticsModalShown", value: false }),
    ).toEqual({ ok: true, value: null });
    await page.goto(`${core.origin}/library`);
    await answerConsent(false);
    const withdrawnAt = await page.evaluate(() => Date.now());
    const before = sink.requests().length;

    await openTakeFromLibrary(TAKE);
    await nameExercise(AFTER.exercise);
    await saveComment(AFTER.comment);
    await backToLibrary();
    await meetErrors(AFTER.uncaught);

    // Closing the page makes the client hand over whatever it still holds.
    await page.close({ runBeforeUnload: true });

    // Every event carries the moment it was captured, so those that arrived late but were taken
    // before the withdrawal are told apart from any taken after it.
    const capturedAt = (event: { timestamp?: unknown }) =>
      typeof event.timestamp === "string" ? Date.parse(event.timestamp) : Number.NaN;
    expect(events().filter((event) => Number.isNaN(capturedAt(event)))).toEqual([]);
    const late = sentEvents(sink.requests().slice(before)).filter(
      (event) => capturedAt(event) > withdrawnAt,
    );
    expect(late.map((event) => event.event)).toEqual([]);
    expect(events().filter((event) => event.event === "exercise_created")).toHaveLength(1);
    const text = sinkText();
    for (const word of ["kestrelafter", "ospreyafter", "heronafter"]) {
      expect(text).not.toContain(word);
    }
  });
});
