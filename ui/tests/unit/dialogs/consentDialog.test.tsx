import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { CONSENT_SAVE_FAILED } from "../../../src/Components/DiagnosticsModal";
import { BaseLayout } from "../../../src/layouts/BaseLayout";
import { DEFAULT_SETTINGS, type AppSettings } from "../../../src/lib/appSettings";
import { RehabSessionProvider } from "../../../src/providers/RehabSessionProvider";
import { SettingsProvider } from "../../../src/providers/SettingsProvider";
import { installFakeBridge } from "../fakeBridge";
import { stubBrowserOnlyApis } from "../shell/domStubs";

const TITLE = "Help Improve Quorbis";

// A settings file the test can read back, with writes of chosen keys refused a given number of
// times.
function fakeSettingsFile(initial: Partial<AppSettings> = {}) {
  const bridge = installFakeBridge();
  const file: AppSettings = { ...DEFAULT_SETTINGS, diagnosticsModalShown: false, ...initial };
  const refusals = new Map<string, number>();
  const writes: [string, unknown][] = [];
  bridge.core.invoke.mockImplementation(async (command, args) => {
    if (command === "get_settings") return { ...file };
    if (command === "update_setting") {
      const { key, value } = args as { key: keyof AppSettings; value: never };
      writes.push([key, value]);
      const left = refusals.get(key) ?? 0;
      if (left > 0) {
        refusals.set(key, left - 1);
        throw "Failed to write settings file: disk full";
      }
      file[key] = value;
      return null;
    }
    return null;
  });
  const loads = () =>
    bridge.core.invoke.mock.calls.filter(([command]) => command === "get_settings").length;
  return { file, writes, loads, refuse: (key: keyof AppSettings, times = 1) => refusals.set(key, times) };
}

function renderFrame() {
  render(
    <MemoryRouter>
      <SettingsProvider>
        <RehabSessionProvider>
          <BaseLayout>
            <main />
          </BaseLayout>
        </RehabSessionProvider>
      </SettingsProvider>
    </MemoryRouter>,
  );
}

const dialog = () => screen.queryByRole("dialog", { name: TITLE });
const answer = async () => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  });
};

beforeEach(() => {
  stubBrowserOnlyApis();
  for (const level of ["log", "error", "warn", "info"] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the consent dialog", () => {
  it("asks with its texts, the switch on at first", async () => {
    fakeSettingsFile();
    renderFrame();
    const shown = await screen.findByRole("dialog", { name: TITLE });
    expect(shown.textContent).toContain(
      "Quorbis collects anonymous diagnostics to fix bugs and improve performance. " +
        "Your videos and personal data always stay private on your computer.",
    );
    expect(shown.textContent).toContain("You can change this anytime in Settings");
    expect(screen.getByRole("switch", { name: "Help improve Quorbis" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });

  it("is not asked once the answer is stored", async () => {
    const { writes, loads } = fakeSettingsFile({ diagnosticsModalShown: true });
    renderFrame();
    await waitFor(() => expect(loads()).toBe(1));
    await act(async () => {});
    expect(dialog()).toBeNull();
    expect(writes).toEqual([]);
  });

  it("cannot be dismissed with Escape or a click beside it", async () => {
    fakeSettingsFile();
    renderFrame();
    const shown = await screen.findByRole("dialog", { name: TITLE });
    fireEvent.keyDown(shown, { key: "Escape" });
    fireEvent.pointerDown(document.body);
    expect(dialog()).not.toBeNull();
  });

  it.each([
    { choice: "on", toggle: false, telemetry: true },
    { choice: "off", toggle: true, telemetry: false },
  ])("stores the choice ($choice) first, then that it was asked", async ({ toggle, telemetry }) => {
    const { file, writes } = fakeSettingsFile();
    renderFrame();
    await screen.findByRole("dialog", { name: TITLE });
    if (toggle) fireEvent.click(screen.getByRole("switch", { name: "Help improve Quorbis" }));
    await answer();

    await waitFor(() => expect(dialog()).toBeNull());
    expect(writes).toEqual([
      ["telemetryEnabled", telemetry],
      ["diagnosticsModalShown", true],
    ]);
    expect(file).toMatchObject({ telemetryEnabled: telemetry, diagnosticsModalShown: true });
  });

  it.each([
    {
      refused: "telemetryEnabled" as const,
      writes: [["telemetryEnabled", true]],
    },
    {
      refused: "diagnosticsModalShown" as const,
      writes: [
        ["telemetryEnabled", true],
        ["diagnosticsModalShown", true],
      ],
    },
  ])("says so and stays when $refused cannot be written", async ({ refused, writes: tried }) => {
    const settings = fakeSettingsFile();
    settings.refuse(refused);
    renderFrame();
    await screen.findByRole("dialog", { name: TITLE });
    await answer();

    expect((await screen.findByRole("alert")).textContent).toBe(CONSENT_SAVE_FAILED);
    expect(dialog()).not.toBeNull();
    expect(settings.writes).toEqual(tried);
    expect(settings.file.diagnosticsModalShown).toBe(false);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Continue" }).disabled).toBe(false);

    // Asked again, the answer lands and the dialog goes.
    await answer();
    await waitFor(() => expect(dialog()).toBeNull());
    expect(settings.file).toMatchObject({ telemetryEnabled: true, diagnosticsModalShown: true });
  });
});
