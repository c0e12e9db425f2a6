import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useReviewSource } from "../../../src/hooks/useReviewSource";
import { TakeFilesProvider, useTakeFiles } from "../../../src/providers/TakeFilesProvider";

const STORED = "http://127.0.0.1/__fw/asset/videos/take.webm";
let revoked: string[];

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  revoked = [];
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
});
afterEach(cleanup);

// The review page of "take" opened from the recording workflow with `routeUrl`, the take's file
// handed over first when `handedOver`.
function renderSource(options: {
  routeUrl?: string;
  handedOver: boolean;
  getVideoUrl?: (id: string) => Promise<string>;
}) {
  const getVideoUrl = vi.fn(options.getVideoUrl ?? (async () => STORED));
  const wrapper = ({ children }: { children: ReactNode }) => (
    <TakeFilesProvider>
      <MemoryRouter initialEntries={["/", "/preview/take"]} initialIndex={1}>
        <Routes>
          <Route path="*" element={children} />
        </Routes>
      </MemoryRouter>
    </TakeFilesProvider>
  );
  const hook = renderHook(
    () => {
      const files = useTakeFiles();
      useState(() => options.handedOver && files.adopt("take", "blob:take"));
      const url = useReviewSource("take", options.routeUrl, getVideoUrl);
      return { files, url, path: useLocation().pathname };
    },
    { wrapper },
  );
  return { ...hook, getVideoUrl, current: () => hook.result.current };
}

describe("the review page's source", () => {
  it("is the file in memory, kept past its upload until the page goes", async () => {
    const page = renderSource({ routeUrl: "blob:take", handedOver: true });
    expect(page.current().url).toBe("blob:take");
    act(() => page.current().files.endUpload("take", "saved"));
    expect(revoked).toEqual([]);
    page.unmount();
    await waitFor(() => expect(revoked).toEqual(["blob:take"]));
    expect(page.getVideoUrl).not.toHaveBeenCalled();
  });

  it.each([
    ["whose file is no longer held (a step back in the history, a reload)", "blob:take", false],
    ["opened without an address", undefined, false],
  ])("of a take %s is the stored file", async (_case, routeUrl, handedOver) => {
    const page = renderSource({ routeUrl, handedOver });
    await waitFor(() => expect(page.current().url).toBe(STORED));
    expect(page.getVideoUrl).toHaveBeenCalledWith("take");
  });

  it("leaves for the live view when the take's upload fails", async () => {
    const page = renderSource({ routeUrl: "blob:take", handedOver: true });
    act(() => page.current().files.endUpload("take", "failed"));
    await waitFor(() => expect(page.current().path).toBe("/"));
    page.unmount();
    await waitFor(() => expect(revoked).toEqual(["blob:take"]));
  });

  it("leaves for the live view when the stored file cannot be found", async () => {
    const page = renderSource({
      handedOver: false,
      getVideoUrl: async () => Promise.reject("Video file not found"),
    });
    await waitFor(() => expect(page.current().path).toBe("/"));
    expect(console.error).toHaveBeenCalled();
  });
});
