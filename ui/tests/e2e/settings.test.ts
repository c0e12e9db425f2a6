import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { appForSuite } from "./harness";
import { readSettingsFile } from "./takes";

// Turning the consent on starts the analytics client; its requests must not reach a sink that
// another test file may be running at the configured host.
const ANALYTICS_ORIGIN = new URL(
  (
    JSON.parse(
      readFileSync(
        fileURLToPath(new URL("../../../native/manifest/build_settings.json", import.meta.url)),
        "utf8",
      ),
    ) as { analyticsHost: string }
  ).analyticsHost,
).origin;

// Every control of the page, each moved away from its default: the section, the control's label,
// the option to choose (none for a switch), and the key and value that must land in the file.
const CHANGES = (
  [
    ["Preferences", "Show video count for today", null, "showVideoCountForToday", true],
    ["Preferences", "Show bookmarks for physio review", null, "showPhysioBookmarks", true],
    ["Preferences", "Autoplay video on preview", null, "autoplayVideoOnPreview", false],
    ["Preferences", "Default playback speed", "1.5x", "defaultPlaybackSpeed", 1.5],
    ["Preferences", "Frame rate", "30 fps", "frameRate", 30],
    ["Preferences", "Export quality", "High", "videoQuality", "high"],
    ["Preferences", "Resolution", "720p", "recordingResolution", "720p"],
    ["Preferences", "Codec", "VP9", "recordingCodec", "vp9"],
    ["Preferences", "HW acceleration", "Prefer hardware", "hardwareAcceleration", "prefer-hardware"],
    ["Preferences", "Bitrate", "5 Mbps", "recordingBitrateMbps", 5],
    ["Privacy", "Help improve Quorbis", null, "telemetryEnabled", true],
  ] as const
).map(([section, label, option, key, value]) => ({ section, label, option, key, value }));

type Change = (typeof CHANGES)[number];

const sectionHeading = (page: Page) => page.getByRole("heading", { level: 2 });
const sidebarEntry = (page: Page, name: string) =>
  page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name, exact: true });

async function openSection(page: Page, name: string) {
  await sidebarEntry(page, name).click();
  await expect.poll(() => sectionHeading(page).textContent()).toBe(name);
}

/** What the control shows: the switch's position or the select's text. */
function shown(page: Page, change: Change): Promise<string | null> {
  return change.option !== null
    ? page.getByRole("combobox", { name: change.label }).textContent()
    : page.getByRole("switch", { name: change.label }).getAttribute("aria-checked");
}

const expected = (change: Change) => change.option ?? String(change.value);

describe("the settings page against the core", () => {
  // One core for the file: only the first test changes settings, and the others read none.
  const rig = appForSuite({
    open: {
      prepare: async (context) => {
        await context.route(`${ANALYTICS_ORIGIN}/**`, (route) => route.abort());
      },
    },
  });

  const settingsFile = () => readSettingsFile(rig.core);

  it("stores every setting changed on it, and shows each again after a reload", async () => {
    const { page } = rig;
    await page.goto(new URL("/settings?section=preferences", rig.core.origin).href);
    for (const change of CHANGES) {
      if ((await sectionHeading(page).textContent()) !== change.section) {
        await openSection(page, change.section);
      }
      if (change.option !== null) {
        await page.getByRole("combobox", { name: change.label }).click();
        await page.getByRole("option", { name: change.option, exact: true }).click();
      } else {
        await page.getByRole("switch", { name: change.label }).click();
      }
      await expect.poll(() => shown(page, change)).toBe(expected(change));
    }

    const stored = Object.fromEntries(CHANGES.map((change) => [change.key, change.value]));
    await expect.poll(settingsFile).toMatchObject(stored);

    await page.reload();
    for (const section of ["Preferences", "Privacy"]) {
      await openSection(page, section);
      for (const change of CHANGES.filter((candidate) => candidate.section === section)) {
        await expect.poll(() => shown(page, change)).toBe(expected(change));
      }
    }
  });

  it("opens on the section of a link, also one followed while it is shown", async () => {
    const { page } = rig;
    await page.goto(new URL("/settings?section=exercises&exerciseView=lists", rig.core.origin).href);
    await expect.poll(() => sectionHeading(page).textContent()).toBe("Exercises");
    expect(await sidebarEntry(page, "Exercises").getAttribute("aria-current")).toBe("page");

    await openSection(page, "Privacy");
    await page.evaluate(() => {
      window.history.pushState(null, "", "/settings?section=about");
      window.dispatchEvent(new PopStateEvent("popstate"));
    });
    await expect.poll(() => sectionHeading(page).textContent()).toBe("Preferences");
  });

  it("says that a build without an update key does not check, and logs no failed check", async () => {
    const { page } = rig;
    await page.goto(new URL("/settings?section=preferences", rig.core.origin).href);
    await page.getByText("This build does not check for updates.").waitFor();
    expect(await page.getByRole("button", { name: "Check for updates" }).count()).toBe(0);
    expect(rig.app.console.some((line) => line.includes("This build does not check"))).toBe(true);
    expect(rig.app.console.filter((line) => line.includes("Failed to check for updates"))).toEqual([]);
    expect(await page.getByRole("status", { name: "Application update" }).count()).toBe(0);
  });
});
