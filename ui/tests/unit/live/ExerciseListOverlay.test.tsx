import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ExerciseListOverlay } from "../../../src/Components/live/ExerciseListOverlay";
import { useNativeExercises } from "../../../src/hooks/useNativeExercises";
import { DEFAULT_SETTINGS } from "../../../src/lib/appSettings";
import { createQueryClient } from "../../../src/lib/queryClient";
import type { Video } from "../../../src/lib/records";
import { SettingsProvider } from "../../../src/providers/SettingsProvider";
import { stubBrowserOnlyApis } from "../shell/domStubs";
import type { NativeStandIn } from "../sqlBridge";
import { endStoreTest, seedExercises, settle, startStoreTest } from "../stores/storeHarness";
import { videoRecord } from "../videoRecord";

let native: NativeStandIn;
beforeEach(async () => {
  native = await startStoreTest();
  stubBrowserOnlyApis();
});
afterEach(endStoreTest);

function Overlay({ videos, activeListId, visible }: { videos: Video[]; activeListId: string | null; visible: boolean }) {
  const { exercises } = useNativeExercises();
  return <ExerciseListOverlay exercises={exercises} visible={visible} videos={videos} activeListId={activeListId} />;
}

function Settings() {
  const location = useLocation();
  return <output aria-label="settings link">{location.pathname + location.search + JSON.stringify(location.state)}</output>;
}

async function renderOverlay(props: { videos?: Video[]; activeListId?: string | null; visible?: boolean; counts?: boolean } = {}) {
  native.override("get_settings", () => ({ ...DEFAULT_SETTINGS, showVideoCountForToday: props.counts ?? true }));
  render(
    <QueryClientProvider client={createQueryClient()}>
      <SettingsProvider>
        <MemoryRouter>
          <Routes>
            <Route
              path="/"
              element={
                <Overlay videos={props.videos ?? []} activeListId={props.activeListId ?? null} visible={props.visible ?? true} />
              }
            />
            <Route path="/settings" element={<Settings />} />
          </Routes>
        </MemoryRouter>
      </SettingsProvider>
    </QueryClientProvider>,
  );
  await settle();
}

const rows = () =>
  screen.queryAllByRole("listitem").map((row) => row.textContent);

describe("the exercise overlay", () => {
  it("lists the active list's exercises with today's takes and names the list", async () => {
    seedExercises(native, ["Squat", "Lunge", "Plank"], { Knee: ["lunge", "squat"] });
    const today = Date.now();
    const videos = [
      videoRecord("v1", { exerciseId: "squat", timestamp: today }),
      videoRecord("v2", { exerciseId: "squat", timestamp: today }),
      videoRecord("v3", { exerciseId: "lunge", timestamp: today - 86_400_000 }),
    ];
    await renderOverlay({ videos, activeListId: "knee" });
    expect(rows()).toEqual(["Lunge", "Squat2"]);

    fireEvent.click(screen.getByRole("button", { name: "Knee" }));
    expect(screen.getByRole("status", { name: "settings link" }).textContent).toBe(
      '/settings?section=exercises&exerciseView=lists{"section":"exercises","exerciseView":"lists"}',
    );
  });

  it("shows every exercise under All Exercises when the active list is gone, and no counts when they are off", async () => {
    seedExercises(native, ["Squat", "Lunge"]);
    await renderOverlay({
      activeListId: "deleted",
      counts: false,
      videos: [videoRecord("v1", { exerciseId: "squat", timestamp: Date.now() })],
    });
    expect(rows()).toEqual(["Squat", "Lunge"]);
    expect(screen.getByRole("button", { name: "All Exercises" })).toBeDefined();
  });

  it.each([
    ["hidden", ["Squat"], false],
    ["empty", [], true],
  ])("shows nothing when %s", async (_case, exercises, visible) => {
    seedExercises(native, exercises);
    await renderOverlay({ visible });
    expect(screen.queryByRole("complementary", { name: "Exercises" })).toBeNull();
  });
});
