// The entry module as the window runs it, with an analytics client that breaks: the page must
// still mount and the window still show, with the consent gate closed.
import { cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answeredSettings, installFakeBridge } from "../fakeBridge";
import { stubBrowserOnlyApis } from "./domStubs";

const CLIENT = "posthog-js/full/no-external";

beforeEach(() => {
  vi.resetModules();
  stubBrowserOnlyApis();
  // The production build is the one that starts the client.
  vi.stubEnv("PROD", true);
  // The start-up report's two frames, at once.
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    queueMicrotask(() => callback(performance.now()));
    return 0;
  });
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => {
  vi.doUnmock(CLIENT);
  vi.unstubAllEnvs();
  cleanup();
});

describe("the entry module", () => {
  it.each([
    [
      "throws while setting up",
      () => ({
        default: {
          init: () => {
            throw new Error("client broke");
          },
        },
      }),
    ],
    [
      "fails to load",
      () => {
        throw new Error("client broke");
      },
    ],
  ])("mounts the page and shows the window when the client %s", async (_case, client) => {
    vi.doMock(CLIENT, client);
    const bridge = installFakeBridge();
    bridge.core.invoke.mockImplementation(async (command) =>
      command === "get_settings" ? answeredSettings() : null,
    );
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "info").mockImplementation(() => {});

    await import("../../../src/main");

    expect(await screen.findByRole("heading", { name: "Connect Your Phone" })).toBeDefined();
    await waitFor(() => expect(bridge.window.show).toHaveBeenCalledTimes(1));
    await waitFor(
      () =>
        expect(consoleError).toHaveBeenCalledWith(
          "[POSTHOG] Failed to initialise analytics:",
          expect.any(Error),
        ),
    );
    const analytics = await import("../../../src/lib/analytics");
    expect(analytics.isAnalyticsLoaded()).toBe(false);
    expect(analytics.captureEvent("after_failure")).toBe(false);
  });
});
