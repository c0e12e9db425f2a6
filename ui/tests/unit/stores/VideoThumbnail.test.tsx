import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { VideoThumbnail } from "../../../src/Components/VideoThumbnail";
import { installFakeBridge } from "../fakeBridge";
import { endStoreTest, settle, useFakeClock } from "./storeHarness";

let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  useFakeClock();
  bridge = installFakeBridge();
  bridge.core.invoke.mockImplementation(async (_command, args) => `/data/thumbnails/${String(args?.filename)}`);
});
afterEach(endStoreTest);

const take = (thumbnail: string | null) => ({ thumbnail, thumbnailFilename: thumbnail });
const shown = (container: HTMLElement) => {
  const image = container.querySelector("img");
  if (image) return `image ${image.getAttribute("src")} ${image.className}`;
  return container.firstElementChild?.className.includes("animate-pulse") ? "skeleton" : "grey";
};

describe("VideoThumbnail", () => {
  it("locates a JPEG thumbnail 50 ms after it is shown, keeping it out of session recordings", async () => {
    const { container } = render(<VideoThumbnail video={take("v.JPG")} />);
    expect(shown(container)).toBe("skeleton");
    await act(() => vi.advanceTimersByTimeAsync(49));
    expect(bridge.core.invoke).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    await settle();
    expect(bridge.core.invoke).toHaveBeenCalledWith("get_thumbnail_path", { filename: "v.JPG" });
    expect(shown(container)).toMatch(
      /^image asset:\/data\/thumbnails\/v\.JPG .*\bph-no-capture\b/,
    );
  });

  it.each([
    ["no thumbnail", null],
    ["a WebP thumbnail", "v.webp"],
  ])("%s shows the grey box at once and reads nothing", async (_case, name) => {
    const { container } = render(<VideoThumbnail video={take(name)} />);
    expect(shown(container)).toBe("grey");
    await settle();
    expect(bridge.core.invoke).not.toHaveBeenCalled();
  });

  it("a thumbnail that cannot be located shows the grey box", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.core.invoke.mockRejectedValue("Thumbnail file not found");
    const { container } = render(<VideoThumbnail video={take("missing.jpg")} />);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(50));
    await settle();
    expect(shown(container)).toBe("grey");
  });

  it("a picture the image element cannot load shows the grey box", async () => {
    const { container } = render(<VideoThumbnail video={take("broken.jpg")} />);
    await act(() => vi.advanceTimersByTimeAsync(50));
    await settle();
    fireEvent.error(container.querySelector("img")!);
    expect(shown(container)).toBe("grey");
  });

  it("a thumbnail saved after the card appeared is loaded when its name arrives", async () => {
    const { container, rerender } = render(<VideoThumbnail video={take(null)} />);
    expect(shown(container)).toBe("grey");
    rerender(<VideoThumbnail video={take("v.jpg")} />);
    expect(shown(container)).toBe("skeleton");
    await act(() => vi.advanceTimersByTimeAsync(50));
    await settle();
    expect(shown(container)).toMatch(/^image asset:\/data\/thumbnails\/v\.jpg/);
  });
});
