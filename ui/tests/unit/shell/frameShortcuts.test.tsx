import type { ReactNode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter, useLocation } from "react-router";
import { AppRoutes, preloadPages } from "../../../src/App";
import { Dialog, DialogContent, DialogTitle } from "../../../src/Components/ui/Dialog";
import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "../../../src/Components/ui/Select";
import { handleGlobalShortcut } from "../../../src/layouts/globalShortcuts";
import { createQueryClient } from "../../../src/lib/queryClient";
import { STORAGE_KEYS } from "../../../src/lib/storage";
import { ExportRunProvider } from "../../../src/providers/ExportRunProvider";
import { RehabSessionProvider } from "../../../src/providers/RehabSessionProvider";
import { SettingsProvider } from "../../../src/providers/SettingsProvider";
import { TakeFilesProvider } from "../../../src/providers/TakeFilesProvider";
import { answeredSettings, installFakeBridge } from "../fakeBridge";
import { stubBrowserOnlyApis } from "./domStubs";

// Loaded pages render at once, so each key below meets the page's frame already mounted.
beforeAll(preloadPages);
beforeEach(() => {
  stubBrowserOnlyApis();
  // The diagnostics question answered, so it does not hold the keys the frame should see.
  installFakeBridge().core.invoke.mockImplementation(async (command) =>
    command === "get_settings" ? answeredSettings() : null,
  );
  window.localStorage.clear();
});
afterEach(cleanup);

function Location() {
  return <output data-testid="location">{useLocation().pathname}</output>;
}

/** The real route table and frames at `path`, with `extra` elements elsewhere in the window. */
function renderAt(path: string, extra?: ReactNode) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={[path]}>
        <SettingsProvider>
          <RehabSessionProvider>
            <ExportRunProvider>
              <TakeFilesProvider>
                <AppRoutes />
                <Location />
                {extra}
              </TakeFilesProvider>
            </ExportRunProvider>
          </RehabSessionProvider>
        </SettingsProvider>
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const location = () => screen.getByTestId("location").textContent;

/** Presses `key` on `target`; returns whether something prevented its default action. */
function press(key: string, target: Element = document.body, init: KeyboardEventInit = {}) {
  let prevented = false;
  act(() => {
    prevented = !fireEvent.keyDown(target, { key, ...init });
  });
  return prevented;
}

describe("global shortcuts of the frame", () => {
  it.each([
    ["l", "/settings", "/library"],
    ["L", "/settings", "/library"],
    ["s", "/library", "/settings"],
    ["S", "/", "/settings"],
    ["Escape", "/library", "/"],
    ["Escape", "/settings", "/"],
  ])("%s on %s goes to %s and is prevented", (key, from, to) => {
    renderAt(from);
    expect(press(key)).toBe(true);
    expect(location()).toBe(to);
  });

  it("leaves Escape on the live view alone", () => {
    renderAt("/");
    expect(press("Escape")).toBe(false);
    expect(location()).toBe("/");
  });

  it("does not look at modifier keys", () => {
    renderAt("/library");
    press("s", document.body, { ctrlKey: true, metaKey: true });
    expect(location()).toBe("/settings");
  });

  it("does nothing on the review page, which has no frame", () => {
    renderAt("/preview/video-1-abc");
    // Escape is the review page's own key (it closes the page), not the frame's.
    for (const key of ["l", "s", "i", "d", "h"]) expect(press(key)).toBe(false);
    expect(location()).toBe("/preview/video-1-abc");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["a search field", false, <input key="f" type="search" aria-label="field" />],
    ["a text field", false, <input key="f" type="text" aria-label="field" />],
    ["a text area", false, <textarea key="f" aria-label="field" />],
    ["a check box", true, <input key="f" type="checkbox" aria-label="field" />],
    ["a slider", true, <input key="f" type="range" aria-label="field" />],
  ])("s pressed in %s opens the settings: %s", (_name, works, field) => {
    renderAt("/library", field);
    press("s", screen.getByLabelText("field"));
    expect(location()).toBe(works ? "/settings" : "/library");
  });

  it("leaves every key to an open dialog", () => {
    renderAt(
      "/library",
      <Dialog open>
        <DialogContent>
          <DialogTitle>Open elsewhere</DialogTitle>
        </DialogContent>
      </Dialog>,
    );
    expect(press("s")).toBe(false);
    press("Escape");
    expect(location()).toBe("/library");
  });

  it("leaves every key to an open select list", async () => {
    renderAt(
      "/library",
      <Select open value="a">
        <SelectTrigger aria-label="choice">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="a">A</SelectItem>
        </SelectContent>
      </Select>,
    );
    await screen.findByRole("listbox");
    press("s");
    expect(location()).toBe("/library");
  });

  it("lets a page that stops a key keep it from the frame", () => {
    renderAt("/library");
    // Registered after the frame mounted, as a page re-registering its handler would be.
    const pageHandler = (event: KeyboardEvent) => {
      if (event.key === "s") event.stopPropagation();
    };
    window.addEventListener("keydown", pageHandler, true);
    try {
      press("s");
      expect(location()).toBe("/library");
    } finally {
      window.removeEventListener("keydown", pageHandler, true);
    }
  });

  it("still acts on a key whose default a page only prevented", () => {
    renderAt("/library");
    const pageHandler = (event: KeyboardEvent) => event.preventDefault();
    window.addEventListener("keydown", pageHandler, true);
    try {
      press("s");
      expect(location()).toBe("/settings");
    } finally {
      window.removeEventListener("keydown", pageHandler, true);
    }
  });

  it.each([
    ["l", "navigate"],
    ["S", "navigate"],
    ["i", "openInfo"],
    ["D", "openDebug"],
    ["h", "openHelp"],
    ["F12", "toggleWebRTCStats"],
  ] as const)("%s after a page prevented its default still calls %s", (key, action) => {
    const actions = {
      pathname: "/library",
      navigate: vi.fn(),
      openInfo: vi.fn(),
      openDebug: vi.fn(),
      openHelp: vi.fn(),
      toggleWebRTCStats: vi.fn(),
    };
    const event = new KeyboardEvent("keydown", { key, cancelable: true });
    event.preventDefault();
    handleGlobalShortcut(event, actions);
    expect(actions[action]).toHaveBeenCalledTimes(1);
  });

  it("F12 switches the statistics overlay flag and stores it", () => {
    renderAt("/library");
    expect(press("F12")).toBe(true);
    expect(window.localStorage.getItem(STORAGE_KEYS.WEBRTC_STATS_ENABLED)).toBe("true");
    press("F12");
    expect(window.localStorage.getItem(STORAGE_KEYS.WEBRTC_STATS_ENABLED)).toBe("false");
  });
});

describe("the Info dialog", () => {
  const openInfo = async () => {
    press("i");
    return screen.findByRole("dialog", { name: "Session Info" });
  };

  it("lists the keys in order with the version", async () => {
    renderAt("/library");
    const dialog = await openInfo();

    const hints = within(dialog)
      .getAllByRole("listitem")
      .map((item) => item.textContent);
    expect(hints).toEqual([
      "1-4Switch view",
      "SpaceStart/Stop recording",
      "IToggle this modal",
      "LLibrary",
      "SSettings",
      "FHide UI",
      "BToggle beeper",
      "POpen last video",
    ]);
    expect(within(dialog).getByText("v1.4.46")).toBeDefined();
    expect(within(dialog).getByText("Built dev")).toBeDefined();
  });

  it("closes with I, and L does not navigate while it is open", async () => {
    renderAt("/library");
    const dialog = await openInfo();

    press("l", dialog);
    expect(location()).toBe("/library");

    press("i", dialog);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("closes with Escape without leaving the page", async () => {
    renderAt("/library");
    const dialog = await openInfo();

    press("Escape", dialog);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(location()).toBe("/library");
  });

  it("starts closed on the next page", async () => {
    renderAt("/library");
    await openInfo();
    act(() => {
      // The modal dialog hides the rest of the window from the accessibility tree.
      fireEvent.click(screen.getByRole("link", { name: /Settings/, hidden: true }));
    });
    expect(location()).toBe("/settings");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
