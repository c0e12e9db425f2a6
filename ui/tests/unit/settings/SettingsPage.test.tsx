import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, useNavigate, type NavigateFunction } from "react-router";
import { Toaster } from "../../../src/Components/ui/Toaster";
import { DEFAULT_SETTINGS, type AppSettings } from "../../../src/lib/appSettings";
import type { NativeUpdate } from "../../../src/lib/nativeBridge";
import { SettingsPage } from "../../../src/pages/SettingsPage";
import { RehabSessionProvider } from "../../../src/providers/RehabSessionProvider";
import { SettingsProvider } from "../../../src/providers/SettingsProvider";
import { installFakeBridge } from "../fakeBridge";
import { changeBuild, restoreBuild } from "../updates/keyedBuildSettings";
import { stubBrowserOnlyApis } from "../shell/domStubs";

// The management screen has its own tests; here it only shows which view it was handed.
vi.mock("../../../src/Components/exercises/ExerciseManagementList", () => ({
  ExerciseManagementList: ({ initialView }: { initialView?: string }) => (
    <p data-testid="management">{initialView}</p>
  ),
}));

vi.mock("../../../src/config/buildSettings", () => import("../updates/keyedBuildSettings"));

// A settings file behind the fake core. A refused write waits for `release` before it fails, so
// a test can see the value shown before the store puts the stored one back.
function fakeSettingsFile(initial: Partial<AppSettings> = {}) {
  const bridge = installFakeBridge();
  const file: AppSettings = { ...DEFAULT_SETTINGS, diagnosticsModalShown: true, ...initial };
  const writes: [string, unknown][] = [];
  let refusal: Promise<void> | null = null;
  let release = () => {};
  bridge.core.invoke.mockImplementation(async (command, args) => {
    if (command === "get_settings") return { ...file };
    if (command === "update_setting") {
      const { key, value } = args as { key: keyof AppSettings; value: never };
      writes.push([key, value]);
      if (refusal) {
        await refusal;
        throw "Failed to write settings file: disk full";
      }
      file[key] = value;
    }
    return null;
  });
  const refuseWrites = () => {
    refusal = new Promise<void>((done) => (release = done));
    return () => release();
  };
  return { bridge, file, writes, refuseWrites };
}

let navigate: NavigateFunction;
function NavigateProbe() {
  navigate = useNavigate();
  return null;
}

async function renderPage(entry: string | { pathname: string; search?: string; state?: unknown }) {
  render(
    <MemoryRouter initialEntries={[entry]}>
      <SettingsProvider>
        <RehabSessionProvider>
          <NavigateProbe />
          <SettingsPage />
          <Toaster />
        </RehabSessionProvider>
      </SettingsProvider>
    </MemoryRouter>,
  );
  await screen.findByRole("heading", { name: "Settings" });
  // The stored record is shown once the first read has been answered.
  await act(async () => {});
}

const sectionHeading = () => screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent);
const management = () => screen.getByTestId("management").textContent;
const openSection = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const control = (name: string) => screen.getByLabelText(name, { selector: "button" });

function choose(label: string, option: string) {
  fireEvent.keyDown(control(label), { key: "Enter" });
  fireEvent.click(screen.getByRole("option", { name: option }));
}

beforeEach(() => {
  stubBrowserOnlyApis();
  for (const level of ["log", "error", "warn", "info"] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});
afterEach(() => {
  cleanup();
  restoreBuild();
});

describe("the settings page opened by a link", () => {
  it.each([
    ["no link", "/settings", undefined, "Exercises", "exercises"],
    ["the lists view", "/settings?section=exercises&exerciseView=lists", undefined, "Exercises", "lists"],
    ["an older group name", "/settings?section=about", undefined, "Preferences", null],
    ["a section that does not exist", "/settings?section=nowhere", undefined, "Exercises", "exercises"],
    ["the navigation state", "/settings", { section: "privacy" }, "Privacy", null],
    [
      "a query over the navigation state",
      "/settings?section=exercises&exerciseView=lists",
      { section: "privacy", exerciseView: "exercises" },
      "Exercises",
      "lists",
    ],
  ])("with %s shows %s", async (_case, path, state, heading, view) => {
    fakeSettingsFile();
    const [pathname, search] = path.split("?");
    await renderPage({ pathname: pathname!, search: search ? `?${search}` : "", state });
    expect(sectionHeading()).toEqual([heading]);
    if (view) expect(management()).toBe(view);
  });

  it("follows a link while shown, and only by the values the link carries", async () => {
    fakeSettingsFile();
    await renderPage("/settings");
    openSection("Privacy");
    expect(sectionHeading()).toEqual(["Privacy"]);

    act(() => void navigate("/settings?section=exercises&exerciseView=lists"));
    expect(sectionHeading()).toEqual(["Exercises"]);
    expect(management()).toBe("lists");

    // A link without a view moves the section and keeps the view.
    openSection("Preferences");
    act(() => void navigate("/settings", { state: { section: "exercises" } }));
    expect(sectionHeading()).toEqual(["Exercises"]);
    expect(management()).toBe("lists");
  });
});

describe("the preferences", () => {
  it.each([
    ["Show video count for today", null, "showVideoCountForToday", true],
    ["Show bookmarks for physio review", null, "showPhysioBookmarks", true],
    ["Autoplay video on preview", null, "autoplayVideoOnPreview", false],
    ["Default playback speed", "1.75x", "defaultPlaybackSpeed", 1.75],
    ["Frame rate", "30 fps", "frameRate", 30],
    ["Export quality", "High", "videoQuality", "high"],
    ["Resolution", "540p", "recordingResolution", "540p"],
    ["Codec", "VP9", "recordingCodec", "vp9"],
    ["HW acceleration", "Prefer software", "hardwareAcceleration", "prefer-software"],
    ["Bitrate", "10 Mbps", "recordingBitrateMbps", 10],
  ] as const)("%s with %s writes %s", async (label, option, key, value) => {
    const { writes, file } = fakeSettingsFile({ frameRate: 60 });
    await renderPage("/settings?section=preferences");
    if (option === null) {
      fireEvent.click(control(label));
    } else {
      choose(label, option);
    }
    await waitFor(() => expect(writes).toEqual([[key, value]]));
    expect(file[key]).toBe(value);
    if (option !== null) expect(control(label).textContent).toBe(option);
    else expect(control(label).getAttribute("aria-checked")).toBe(String(value));
  });

  it("shows a refused value at once, then the stored one with an error", async () => {
    const { writes, refuseWrites } = fakeSettingsFile({ frameRate: 30 });
    await renderPage("/settings?section=preferences");
    const release = refuseWrites();

    choose("Frame rate", "60 fps");
    expect(control("Frame rate").textContent).toBe("60 fps");
    await act(async () => release());

    await waitFor(() => expect(control("Frame rate").textContent).toBe("30 fps"));
    expect(writes).toEqual([["frameRate", 60]]);
    expect(await screen.findByText('Could not save "Frame rate"')).toBeTruthy();
  });

  it("shows no chosen option for a stored value none of them stands for", async () => {
    fakeSettingsFile({ recordingBitrateMbps: 25 });
    await renderPage("/settings?section=preferences");
    expect(control("Bitrate").textContent).toBe("");
    fireEvent.keyDown(control("Bitrate"), { key: "Enter" });
    const options = within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual([
      "Auto",
      "1 Mbps",
      "2 Mbps",
      "3 Mbps",
      "5 Mbps",
      "10 Mbps",
      "20 Mbps",
    ]);
    expect(options.filter((option) => option.getAttribute("aria-selected") === "true")).toEqual([]);
  });

  it("binds the privacy switch to the analytics consent", async () => {
    const { writes } = fakeSettingsFile({ telemetryEnabled: true });
    await renderPage("/settings?section=privacy");
    const consent = screen.getByRole("switch", { name: "Help improve Quorbis" });
    expect(consent.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(consent);
    await waitFor(() => expect(writes).toEqual([["telemetryEnabled", false]]));
  });
});

describe("the manual update check", () => {
  const offer = { version: "9.0.0", currentVersion: "1.0.0" } as NativeUpdate;

  it.each([
    ["nothing newer", async () => null, "You're on the latest version."],
    ["a newer version", async () => offer, "v9.0.0 is available. Restart the app to update."],
    [
      "a failed check",
      async () => Promise.reject("the update feed cannot be reached: Connection refused"),
      "Could not check for updates. Try again later.",
    ],
  ])("answers %s", async (_case, answer, text) => {
    const { bridge } = fakeSettingsFile();
    let finish!: () => void;
    const asked = new Promise<void>((done) => (finish = done));
    bridge.updater.check.mockImplementation(async () => {
      await asked;
      return answer();
    });
    await renderPage("/settings?section=preferences");
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    const busy = screen.getByRole<HTMLButtonElement>("button", { name: "Checking..." });
    expect(busy.disabled).toBe(true);

    await act(async () => finish());
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Check for updates" }).disabled).toBe(
      false,
    );
    expect(screen.queryByRole("status", { name: "Application update" })).toBeNull();

    // The answer lasts for the visit, not for the section.
    openSection("Privacy");
    openSection("Preferences");
    expect(screen.getByText(text)).toBeTruthy();
    expect(bridge.updater.check).toHaveBeenCalledTimes(1);
  });

  it("says so in a build without an update key, and asks nothing", async () => {
    changeBuild({ updatePublicKey: "" });
    const { bridge } = fakeSettingsFile();
    await renderPage("/settings?section=preferences");
    expect(screen.getByText("This build does not check for updates.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Check for updates" })).toBeNull();
    expect(bridge.updater.check).not.toHaveBeenCalled();
  });
});
