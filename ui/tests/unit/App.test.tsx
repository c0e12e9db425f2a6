import { StrictMode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { App, preloadPages } from "../../src/App";
import { answeredSettings, installFakeBridge } from "./fakeBridge";
import { stubBrowserOnlyApis } from "./shell/domStubs";

vi.mock("../../src/config/buildSettings", () => import("./updates/keyedBuildSettings"));

// Module loading on a busy machine takes as long as it takes; the pages' lazy loading itself is
// covered in lazyPage.test.tsx and, with the real chunks, end to end.
beforeAll(preloadPages);
beforeEach(stubBrowserOnlyApis);
afterEach(cleanup);

// A core whose settings hold the diagnostics answer, so no first-launch question covers the page.
function installAnsweredBridge() {
  const bridge = installFakeBridge();
  bridge.core.invoke.mockImplementation(async (command) =>
    command === "get_settings" ? answeredSettings() : null,
  );
  return bridge;
}

// Enough of the core for the library and review pages to show: no takes, except that any take
// asked for by id has a file.
function installBridgeWithTake() {
  const bridge = installFakeBridge();
  bridge.core.invoke.mockImplementation(async (command, args) => {
    if (command === "get_settings") return answeredSettings();
    if (command === "plugin:sql|select") {
      return String(args?.query).startsWith("SELECT filename FROM videos")
        ? [{ filename: "take.webm" }]
        : [];
    }
    if (command === "get_video_path") return "/data/videos/take.webm";
    return null;
  });
  return bridge;
}

/** A page is known by its heading, or by a landmark of its own where it has no heading. */
const findPage = (landmark: string) =>
  landmark.startsWith("#")
    ? screen.findByTestId(landmark.slice(1))
    : screen.findByRole("heading", { name: landmark });

function renderAppAt(path: string) {
  window.history.pushState(null, "", path);
  const historyLength = window.history.length;
  const view = render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  return { ...view, historyLength };
}

describe("App", () => {
  it("shows the window once after the first render, even under StrictMode", async () => {
    const bridge = installBridgeWithTake();
    const { rerender } = renderAppAt("/library");
    rerender(
      <StrictMode>
        <App />
      </StrictMode>,
    );

    expect(await findPage("#library-sidebar")).toBeDefined();
    await waitFor(() => expect(bridge.window.show).toHaveBeenCalled());
    expect(bridge.window.show).toHaveBeenCalledTimes(1);
  });

  it("keeps running when the window cannot be shown", async () => {
    const bridge = installAnsweredBridge();
    bridge.window.show.mockRejectedValueOnce("no window");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});

    renderAppAt("/settings");

    await waitFor(() =>
      expect(logged).toHaveBeenCalledWith("[WINDOW] Failed to show the window:", "no window"),
    );
    expect(await screen.findByRole("heading", { name: "Settings" })).toBeDefined();
  });

  it.each([
    ["/", "/", "Connect Your Phone"],
    ["/library", "/library", "#library-sidebar"],
    ["/settings", "/settings", "Settings"],
    ["/preview/video-1700000000000-abcdefghi", "/preview/video-1700000000000-abcdefghi", "#preview-page"],
    ["/export", "/library", "#library-sidebar"],
    ["/preview", "/", "Connect Your Phone"],
    ["/no-such-page", "/", "Connect Your Phone"],
    ["/library/extra", "/", "Connect Your Phone"],
  ])("%s shows %s without adding a history entry", async (path, landing, landmark) => {
    installBridgeWithTake();
    const { historyLength } = renderAppAt(path);

    expect(await findPage(landmark)).toBeDefined();
    expect(window.location.pathname).toBe(landing);
    expect(window.history.length).toBe(historyLength);
  });

  it("offers an update found at start on whichever page is shown, until Later", async () => {
    const bridge = installAnsweredBridge();
    bridge.updater.check.mockResolvedValue({ version: "9.0.0", currentVersion: "1.0.0" } as never);
    renderAppAt("/library");
    const card = await screen.findByRole("status", { name: "Application update" });
    expect(card.textContent).toContain("New update available");
    expect(bridge.updater.check).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("status", { name: "Application update" })).toBeNull();
  });

  it("mounts the one toast host outside the routed pages", () => {
    installFakeBridge();
    const { container } = renderAppAt("/library");
    expect(container.querySelectorAll("section[aria-label^='Notifications']")).toHaveLength(1);
  });
});
