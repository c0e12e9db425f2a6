import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useNavigate } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PreviewPage } from "../../../src/pages/PreviewPage";
import { SettingsProvider } from "../../../src/providers/SettingsProvider";
import { TakeFilesProvider, useTakeFiles } from "../../../src/providers/TakeFilesProvider";
import type { TakeFiles } from "../../../src/lib/takeFiles";
import { answeredSettings, installFakeBridge } from "../fakeBridge";
import { stubBrowserOnlyApis } from "../shell/domStubs";

const STORED_PATH = "/data/videos/take.webm";
let revoked: string[];
// Whether the take's file is on disk yet: the core finds no file while its upload runs.
let onDisk: boolean;

beforeAll(() => {
  // jsdom plays nothing; the page's autoplay only needs a settled promise.
  HTMLMediaElement.prototype.play = vi.fn(async () => {});
  HTMLMediaElement.prototype.pause = vi.fn();
});
beforeEach(() => {
  stubBrowserOnlyApis();
  vi.spyOn(console, "error").mockImplementation(() => {});
  revoked = [];
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  onDisk = false;
  const bridge = installFakeBridge();
  bridge.core.invoke.mockImplementation(async (command, args) => {
    if (command === "get_settings") return answeredSettings();
    if (command === "plugin:sql|select") {
      return String(args?.query).startsWith("SELECT filename FROM videos")
        ? [{ filename: "take.webm" }]
        : [];
    }
    if (command === "get_video_path") {
      if (!onDisk) throw "Video file not found";
      return STORED_PATH;
    }
    return null;
  });
});
afterEach(cleanup);

// The live view as far as this page is concerned: it files the take (handing its file over while
// the upload starts) and opens the newest take the way its P key does, without route state.
let files: TakeFiles;
function LiveView() {
  files = useTakeFiles();
  const navigate = useNavigate();
  return (
    <button type="button" onClick={() => void navigate("/preview/take")}>
      newest take
    </button>
  );
}

function renderApp() {
  render(
    <QueryClientProvider client={new QueryClient()}>
      <SettingsProvider>
        <TakeFilesProvider>
          <MemoryRouter>
            <Routes>
              <Route path="/" element={<LiveView />} />
              <Route path="/preview/:videoId" element={<PreviewPage />} />
            </Routes>
          </MemoryRouter>
        </TakeFilesProvider>
      </SettingsProvider>
    </QueryClientProvider>,
  );
}

const openNewestTake = () => fireEvent.click(screen.getByRole("button", { name: "newest take" }));
const video = () => screen.findByTestId("preview-page").then((page) => page.querySelector("video"));

describe("the review page opened on the newest take without route state", () => {
  it("plays the take's file from memory while its upload runs, and the stored file after", async () => {
    renderApp();
    act(() => files.adopt("take", "blob:take"));

    openNewestTake();
    expect((await video())?.getAttribute("src")).toBe("blob:take");
    expect(screen.queryByRole("button", { name: "newest take" })).toBeNull();

    // The upload ends while the page shows it: it keeps playing, and the file goes once it is left.
    act(() => {
      onDisk = true;
      files.endUpload("take", "saved");
    });
    expect(revoked).toEqual([]);
    fireEvent.keyDown(window, { key: "Escape" });
    await screen.findByRole("button", { name: "newest take" });
    await waitFor(() => expect(revoked).toEqual(["blob:take"]));

    openNewestTake();
    await waitFor(async () =>
      expect((await video())?.getAttribute("src")).toBe(`asset:${STORED_PATH}`),
    );
  });
});
