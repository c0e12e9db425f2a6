import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../src/lib/analytics", async (original) => ({
  ...(await original<typeof import("../../../src/lib/analytics")>()),
  captureEvent: vi.fn(() => true),
}));

import { ExerciseSelectionModal } from "../../../src/Components/ExerciseSelectionModal";
import { VideoCount } from "../../../src/Components/VideoCount";
import { useNativeExercises } from "../../../src/hooks/useNativeExercises";
import { countTodayVideos } from "../../../src/hooks/useTodayVideoCounts";
import { captureEvent } from "../../../src/lib/analytics";
import { DEFAULT_SETTINGS, type AppSettings } from "../../../src/lib/appSettings";
import { createQueryClient, queryKeys } from "../../../src/lib/queryClient";
import type { Exercise, Video } from "../../../src/lib/records";
import { SettingsProvider } from "../../../src/providers/SettingsProvider";
import { stubBrowserOnlyApis } from "../shell/domStubs";
import type { NativeStandIn } from "../sqlBridge";
import { endStoreTest, frames, seedExercises, settle, startStoreTest } from "./storeHarness";

let native: NativeStandIn;
let onSelect: ReturnType<typeof vi.fn<(exercise: Exercise) => void>>;
let onOpenChange: ReturnType<typeof vi.fn<(open: boolean) => void>>;

beforeEach(async () => {
  native = await startStoreTest();
  stubBrowserOnlyApis();
  vi.spyOn(toast, "error");
  vi.mocked(captureEvent).mockClear();
  onSelect = vi.fn();
  onOpenChange = vi.fn();
});
afterEach(endStoreTest);

const seed = (exercises: string[], lists: Record<string, string[]> = {}) =>
  seedExercises(native, exercises, lists);

// The chooser as a host mounts it: with the exercise store's list and its `addExercise`.
function Host(props: { defaultExercise?: string; videos?: Video[]; thumbnailUrl?: string }) {
  const { exercises, addExercise, loading } = useNativeExercises();
  return (
    <ExerciseSelectionModal
      open={!loading}
      onOpenChange={onOpenChange}
      exercises={exercises}
      onSelect={onSelect}
      addExercise={addExercise}
      {...props}
    />
  );
}

async function openChooser(
  settings: Partial<AppSettings> = {},
  props: Parameters<typeof Host>[0] = {},
  host: ReactNode = <Host {...props} />,
) {
  native.override("get_settings", () => ({ ...DEFAULT_SETTINGS, ...settings }));
  const client = createQueryClient();
  render(
    <QueryClientProvider client={client}>
      <SettingsProvider>
        <MemoryRouter>
          {host}
        </MemoryRouter>
      </SettingsProvider>
    </QueryClientProvider>,
  );
  await settle();
  await frames();
  return client;
}

const rows = () =>
  screen.queryAllByRole("listitem").flatMap((item) => {
    const row = item.querySelector("button");
    return row ? [row] : [];
  });
const rowNames = () => rows().map((row) => row.querySelector("span")?.textContent);
const focusedName = () =>
  rows()
    .find((row) => row.dataset.focused)
    ?.querySelector("span")?.textContent;
const nameField = () => screen.queryByPlaceholderText("Exercise name");
const chosen = () => onSelect.mock.calls.map(([exercise]) => exercise.id);

async function press(key: string, init: Partial<KeyboardEventInit> = {}) {
  const code = /^\d$/.test(key) ? `Digit${key}` : key === " " ? "Space" : key;
  fireEvent.keyDown(document.activeElement ?? document.body, { key, code, ...init });
  await frames();
}

/**
 * Runs an update the way a timer in the page does: outside the test renderer's batching, so the
 * renderer commits and runs its effects in separate turns, as in the browser.
 */
function withoutAct(update: () => void) {
  const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const before = scope.IS_REACT_ACT_ENVIRONMENT;
  scope.IS_REACT_ACT_ENVIRONMENT = false;
  try {
    update();
  } finally {
    scope.IS_REACT_ACT_ENVIRONMENT = before;
  }
}

/**
 * Lets the renderer's own scheduler run (it works in real turns of the event loop, yielding
 * between them) until `done` holds, and then a few turns more for the effects it runs last.
 */
async function turnsUntil(done: () => boolean) {
  const turn = () => new Promise((resolve) => setImmediate(resolve));
  for (let count = 0; !done(); count += 1) {
    if (count > 10_000) throw new Error("the renderer never got there");
    await turn();
  }
  for (let count = 0; count < 20; count += 1) await turn();
}

const TEN = ["A1", "B2", "C3", "D4", "E5", "F6", "G7", "H8", "I9", "J10"];

describe("keys", () => {
  it.each([
    ["1 chooses the first", [["1"]], ["a1"]],
    ["9 chooses the ninth", [["9"]], ["i9"]],
    ["the numeric keypad does not count", [["1", { code: "Numpad1" }]], []],
    [
      "a modified digit does not count",
      [
        ["1", { shiftKey: true }],
        ["2", { ctrlKey: true }],
      ],
      [],
    ],
    ["up from the first row wraps to the last", [["ArrowUp"], ["Enter"]], ["j10"]],
    ["down from the last row wraps to the first", [["ArrowUp"], ["ArrowDown"], [" "]], ["a1"]],
    ["a held digit's repeats choose nothing", [["3", { repeat: true }]], []],
    [
      "a held Enter's repeats choose nothing",
      [
        ["Enter", { repeat: true }],
        [" ", { repeat: true }],
      ],
      [],
    ],
  ] as Array<[string, Array<[string, Partial<KeyboardEventInit>?]>, string[]]>)(
    "%s",
    async (_case, keys, expected) => {
      seed(TEN);
      await openChooser();
      for (const [key, init] of keys) await press(key, init);
      expect(chosen()).toEqual(expected);
      expect(onOpenChange).not.toHaveBeenCalled();
    },
  );

  it("only the first nine rows carry a key; the focus starts on the default", async () => {
    seed(TEN);
    await openChooser({}, { defaultExercise: "c3" });
    expect(rows().map((row) => row.querySelector("kbd")?.textContent ?? null)).toEqual([
      ...["1", "2", "3", "4", "5", "6", "7", "8", "9"],
      null,
    ]);
    expect(focusedName()).toBe("C3");
  });

  it("digits typed into the name field are the field's; Escape there leaves create mode only", async () => {
    seed(["Squat"]);
    await openChooser();
    await press("0");
    const field = nameField()!;
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "Lunge 5" } });
    await press("0");
    await press("5");
    expect(chosen()).toEqual([]);

    await press("Escape");
    expect(nameField()).toBeNull();
    expect(onOpenChange).not.toHaveBeenCalled();
    await press("Escape");
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("a click beside the card keeps the chooser, and the take, open", async () => {
    seed(["Squat"]);
    await openChooser();
    fireEvent.pointerDown(document.body);
    fireEvent.mouseDown(document.body);
    fireEvent.click(document.body);
    await settle();
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});

describe("the list shown", () => {
  it("follows the active list, in its order, and falls back to All Exercises when it has no exercise left", async () => {
    seed(["Squat", "Lunge", "Plank"], { Knee: ["plank", "squat"], Gone: ["deleted"] });
    await openChooser({ activeListId: "knee" });
    expect(rowNames()).toEqual(["Plank", "Squat"]);
    expect(screen.getByRole("button", { name: "Knee" })).toBeTruthy();
    endStoreTest();

    native = await startStoreTest();
    seed(["Squat", "Lunge"], { Gone: ["deleted"] });
    await openChooser({ activeListId: "gone" });
    expect(rowNames()).toEqual(["Squat", "Lunge"]);
    expect(screen.getByRole("button", { name: "All Exercises" })).toBeTruthy();
    await press("0");
    expect(screen.getByRole("button", { name: "Next" })).toBeTruthy();
  });

  it("with nothing but 'other' it opens ready to type a name", async () => {
    await openChooser();
    expect(document.activeElement).toBe(nameField());
    expect(screen.queryByText("No exercises in this list.")).toBeNull();
    await press("Escape");
    expect(screen.getByText("No exercises in this list.")).toBeTruthy();
  });

  it("shows names as text, and keeps the preview out of session recordings", async () => {
    seed(["<b>Squat</b> & co"]);
    await openChooser({}, { thumbnailUrl: "blob:preview" });
    expect(rowNames()).toEqual(["<b>Squat</b> & co"]);
    expect(document.querySelector("[role=dialog] b")).toBeNull();
    const preview = screen.getByAltText("Video preview");
    expect(preview.classList.contains("ph-no-capture")).toBe(true);
    expect(preview.classList.contains("opacity-0")).toBe(true);
    fireEvent.load(preview);
    expect(preview.classList.contains("opacity-100")).toBe(true);
  });

  it("shows a thumbnail that arrives while it is open, even when the picture loads at once", async () => {
    seed(["Squat"]);
    let showThumbnail: (url: string) => void = () => {};
    function LiveHost() {
      // As on the live view: the chooser opens with the file, the thumbnail follows.
      const [url, setUrl] = useState<string>();
      showThumbnail = setUrl;
      return <Host thumbnailUrl={url} />;
    }
    await openChooser({}, {}, <LiveHost />);
    // A picture can finish loading before the renderer's effects run; here it does so the moment
    // it is in the page.
    const loadAtOnce = new MutationObserver(() =>
      document.querySelectorAll("img").forEach((img) => img.dispatchEvent(new Event("load"))),
    );
    loadAtOnce.observe(document.body, { subtree: true, childList: true, attributes: true });
    const preview = () => screen.queryByAltText<HTMLImageElement>("Video preview");
    for (const url of ["data:image/jpeg;base64,first", "data:image/jpeg;base64,second"]) {
      withoutAct(() => showThumbnail(url));
      await turnsUntil(() => preview()?.src === url);
      expect(preview()!.classList.contains("opacity-100")).toBe(true);
    }
    loadAtOnce.disconnect();
  });

  it("Skip files the take under 'other'", async () => {
    seed(["Squat"]);
    await openChooser();
    fireEvent.click(screen.getByText("Skip"));
    expect(chosen()).toEqual(["other"]);
  });
});

describe("creating an exercise in place", () => {
  it("adds it to the end of the active list and hands it back at once", async () => {
    seed(["Squat", "Plank"], { Knee: ["squat"] });
    await openChooser({ activeListId: "knee" });
    fireEvent.click(screen.getByText("New exercise..."));
    await frames();
    fireEvent.change(nameField()!, { target: { value: "  Lunge  " } });
    expect(screen.getByRole("button", { name: "Next + add to list" })).toBeTruthy();
    await press("Enter");

    expect(onSelect).toHaveBeenCalledWith({
      id: "lunge",
      name: "Lunge",
      isActive: true,
      displayOrder: 0,
      lastUsed: null,
      useCount: 0,
      createdAt: expect.any(Number),
    });
    expect(native.rows("SELECT exercise_id, display_order FROM exercise_list_items")).toEqual([
      { exercise_id: "squat", display_order: 0 },
      { exercise_id: "lunge", display_order: 1 },
    ]);
    expect(captureEvent).toHaveBeenCalledWith("exercise_created", { source: "inline" });
    expect(nameField()).toBeNull();
  });

  it("a name the rules refuse never reaches the store", async () => {
    seed(["Squat"]);
    await openChooser();
    await press("0");
    fireEvent.change(nameField()!, { target: { value: "!!!" } });
    await press("Enter");
    expect(toast.error).toHaveBeenCalledWith("Exercise name must contain letters or numbers");
    expect(native.rows("SELECT COUNT(*) AS n FROM exercises")).toEqual([{ n: 2 }]);
  });

  it("a reload of the exercises while it is open empties the name being typed", async () => {
    seed(["Squat"]);
    const client = await openChooser();
    await press("0");
    fireEvent.change(nameField()!, { target: { value: "Lun" } });

    native.db.run("INSERT INTO exercises (id, name, display_order) VALUES ('plank', 'Plank', 2)");
    await act(() => client.invalidateQueries({ queryKey: queryKeys.exercises }));
    await settle();
    await frames();
    expect(rowNames()).toEqual(["Squat", "Plank"]);
    expect(nameField()).toBeNull();
    await press("0");
    expect((nameField() as HTMLInputElement).value).toBe("");
  });

  it("a refused name keeps create mode and the text, and a held Enter adds once", async () => {
    seed(["Squat"]);
    await openChooser();
    await press("0");
    fireEvent.change(nameField()!, { target: { value: "squat" } });
    await press("Enter");
    await press("Enter", { repeat: true });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await settle();
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.error).toHaveBeenCalledWith(
      'Exercise "squat" already exists (duplicate ID: squat)',
    );
    expect((nameField() as HTMLInputElement).value).toBe("squat");
    expect(chosen()).toEqual([]);
  });
});

describe("today's counts", () => {
  const take = (exerciseId: string | null, timestamp: Date) =>
    ({ exerciseId, timestamp: timestamp.getTime() }) as Video;

  it("count today's takes by exercise, those without one as 'other'", () => {
    // The fake clock stands at 16 March 2026, 10:00 local time.
    expect(
      countTodayVideos([
        take("squat", new Date(2026, 2, 16, 0, 0)),
        take("squat", new Date(2026, 2, 16, 9, 59)),
        take("squat", new Date(2026, 2, 15, 23, 59)),
        take(null, new Date(2026, 2, 16, 8, 0)),
        take("", new Date(2026, 2, 16, 8, 0)),
      ]),
    ).toEqual({ squat: 2, other: 2 });
  });

  it.each([
    ["shown when the setting is on", true, ["2"]],
    ["hidden when it is off", false, []],
  ])("are %s, and a count of 0 never shows", async (_case, showVideoCountForToday, shown) => {
    seed(["Squat", "Lunge"]);
    await openChooser(
      { showVideoCountForToday },
      { videos: [take("squat", new Date()), take("squat", new Date())] },
    );
    expect(
      rows()
        .map((row) => row.querySelectorAll("span")[1]?.textContent)
        .filter(Boolean),
    ).toEqual(shown);
  });

  it("a badge of 0 renders nothing", () => {
    const { container } = render(<VideoCount count={0} />);
    expect(container.innerHTML).toBe("");
  });
});
