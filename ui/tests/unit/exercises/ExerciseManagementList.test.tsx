import { QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../src/lib/analytics", async (original) => ({
  ...(await original<typeof import("../../../src/lib/analytics")>()),
  captureEvent: vi.fn(() => true),
}));

import { ExerciseManagementList } from "../../../src/Components/exercises/ExerciseManagementList";
import { ExerciseSelectionModal } from "../../../src/Components/ExerciseSelectionModal";
import { useNativeExercises } from "../../../src/hooks/useNativeExercises";
import { captureEvent } from "../../../src/lib/analytics";
import { DEFAULT_SETTINGS, type AppSettings } from "../../../src/lib/appSettings";
import { createQueryClient } from "../../../src/lib/queryClient";
import { SettingsProvider } from "../../../src/providers/SettingsProvider";
import { stubBrowserOnlyApis } from "../shell/domStubs";
import { statements, type NativeStandIn } from "../sqlBridge";
import {
  elapse,
  endStoreTest,
  frames,
  seedExercises,
  settle,
  startStoreTest,
} from "../stores/storeHarness";

let native: NativeStandIn;
let stored: AppSettings;
/** The answers the native confirmation gives, in turn; an Error is a dialog that fails. */
let confirmAnswers: Array<boolean | Error>;

beforeEach(async () => {
  native = await startStoreTest();
  stubBrowserOnlyApis();
  for (const kind of ["success", "error", "info"] as const) vi.spyOn(toast, kind);
  vi.mocked(captureEvent).mockClear();
  stored = { ...DEFAULT_SETTINGS, diagnosticsModalShown: true };
  native.override("get_settings", () => ({ ...stored }));
  native.override("update_setting", ({ key, value }) => {
    stored = { ...stored, [key as string]: value };
    return null;
  });
  confirmAnswers = [];
  native.override("plugin:dialog|confirm", () => {
    const answer = confirmAnswers.shift();
    if (answer === undefined) throw new Error("no answer queued for the confirmation");
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
});
afterEach(endStoreTest);

const seed = (exercises: string[], lists: Record<string, string[]> = {}) =>
  seedExercises(native, exercises, lists);

// The chooser beside the screen, through the same providers, as the live view would open it.
function Chooser() {
  const [open, setOpen] = useState(false);
  const { exercises, addExercise } = useNativeExercises();
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open chooser
      </button>
      <ExerciseSelectionModal
        open={open}
        onOpenChange={setOpen}
        exercises={exercises}
        onSelect={() => {}}
        addExercise={addExercise}
      />
    </>
  );
}

async function mount(
  settings: Partial<AppSettings> = {},
  options: { view?: "exercises" | "lists"; chooser?: boolean } = {},
) {
  stored = { ...stored, ...settings };
  const client = createQueryClient();
  const tree = (view: "exercises" | "lists") => (
    <QueryClientProvider client={client}>
      <SettingsProvider>
        <MemoryRouter>
          <ExerciseManagementList initialView={view} />
          {options.chooser && <Chooser />}
        </MemoryRouter>
      </SettingsProvider>
    </QueryClientProvider>
  );
  const { rerender } = render(tree(options.view ?? "exercises"));
  await settle();
  return {
    showView: async (view: "exercises" | "lists") => {
      rerender(tree(view));
      await settle();
    },
  };
}

const button = (name: string, scope: HTMLElement = document.body) =>
  within(scope).getByRole("button", { name });
async function click(element: Element) {
  fireEvent.click(element);
  await settle();
}
async function type(placeholder: string, text: string, key = "Enter") {
  const field = screen.getByPlaceholderText(placeholder);
  fireEvent.change(field, { target: { value: text } });
  fireEvent.keyDown(field, { key });
  await settle();
}
async function openField(label: string, placeholder: string, text: string, key = "Enter") {
  await click(button(label));
  await type(placeholder, text, key);
}
async function renameTo(tip: string, row: HTMLElement, text: string, submit = "Rename") {
  await click(button(tip, row));
  const dialog = screen.getByRole("dialog");
  fireEvent.change(within(dialog).getByRole("textbox", { name: "New name" }), {
    target: { value: text },
  });
  await click(button(submit, dialog));
}

// By the DOM, not by role: an open menu hides the rest of the page from the accessibility tree.
const exerciseRow = (name: string) =>
  [...document.querySelectorAll<HTMLElement>("[data-exercise-id]")].find(
    (row) => row.querySelector("span")?.textContent === name,
  )!;
const exerciseNames = () =>
  within(screen.getByRole("list", { name: "Exercises" }))
    .queryAllByRole("listitem")
    .map((row) => row.querySelector("span")?.textContent);
const listsColumn = () => screen.getByRole("region", { name: "Lists" });
const membersColumn = () => screen.getByRole("region", { name: "Members" });
const rowsIn = (column: HTMLElement) => [...column.querySelectorAll<HTMLElement>("[data-row-id]")];
const rowIds = (column: HTMLElement) => rowsIn(column).map((row) => row.dataset.rowId);
const listRow = (id: string) => rowsIn(listsColumn()).find((row) => row.dataset.rowId === id)!;
/** What the chooser offers, opened and closed again: the active list's name, then the rows. */
async function chooserShows(): Promise<Array<string | null | undefined>> {
  await click(button("Open chooser"));
  await frames();
  const dialog = screen.getByRole("dialog", { name: "Which exercise was this?" });
  const shown = [
    within(dialog).getByText("Active list").nextElementSibling?.textContent,
    ...within(dialog)
      .queryAllByRole("listitem")
      .map((row) => row.querySelector("span")?.textContent),
  ];
  fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
  await settle();
  expect(screen.queryByRole("dialog")).toBeNull();
  return shown;
}

const toasts = (kind: "success" | "error" | "info") =>
  vi.mocked(toast[kind]).mock.calls.map(([text]) => text);
const writes = () => statements(native).filter(([sql]) => !sql.startsWith("SELECT"));
const settingWrites = () =>
  native.calls.filter(({ command }) => command === "update_setting").map(({ args }) => args);
const confirmations = () =>
  native.calls
    .filter(({ command }) => command === "plugin:dialog|confirm")
    .map(({ args }) => args.message);

describe("the exercises view", () => {
  it("adds, renames and deletes an exercise, saying so each time", async () => {
    seed(["Lunge"]);
    await mount();
    expect(screen.getByRole("heading", { name: "Exercises (1)" })).toBeTruthy();

    await openField("New exercise", "Exercise name", "  Squat  ");
    expect(exerciseNames()).toEqual(["Lunge", "Squat"]);
    expect(screen.queryByPlaceholderText("Exercise name")).toBeNull();
    expect(captureEvent).toHaveBeenCalledWith("exercise_created", { source: "settings" });

    await renameTo("Rename exercise", exerciseRow("Squat"), " Deep squat ");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(native.rows("SELECT id, name FROM exercises WHERE id = 'squat'")).toEqual([
      { id: "squat", name: "Deep squat" },
    ]);

    confirmAnswers.push(true);
    await click(button("Delete exercise", exerciseRow("Deep squat")));
    expect(exerciseNames()).toEqual(["Lunge"]);
    expect(confirmations()).toEqual([
      'Delete "Deep squat" everywhere? Existing videos will keep their reference.',
    ]);
    expect(toasts("success")).toEqual([
      'Added "Squat"',
      'Renamed to "Deep squat"',
      'Deleted "Deep squat"',
    ]);
  });

  it.each([
    ["the same name", "Squat", "Rename"],
    ["a blank name", "   ", "Rename"],
    ["a cancelled dialog", "Plank", "Cancel"],
  ])("a rename to %s changes nothing", async (_case, text, submit) => {
    seed(["Squat"]);
    await mount();
    await renameTo("Rename exercise", exerciseRow("Squat"), text, submit);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(writes()).toEqual([]);
    expect(toasts("success")).toEqual([]);
  });

  it("a refused name is told in the store's words and stays in the field or dialog", async () => {
    seed(["Squat", "Lunge"]);
    await mount();
    await openField("New exercise", "Exercise name", "OTHER");
    expect((screen.getByPlaceholderText("Exercise name") as HTMLInputElement).value).toBe("OTHER");

    await renameTo("Rename exercise", exerciseRow("Squat"), "Lunge");
    await elapse(1_000);
    const field = within(screen.getByRole("dialog")).getByRole("textbox", { name: "New name" });
    expect((field as HTMLInputElement).value).toBe("Lunge");
    expect(toasts("error")).toEqual([
      'Exercise name cannot be "other" (reserved)',
      'Exercise "Lunge" already exists',
    ]);
    expect(toasts("success")).toEqual([]);
  });

  it("an exercise deleted behind the screen's back is not reported as renamed", async () => {
    seed(["Squat"]);
    await mount();
    native.db.run("DELETE FROM exercises WHERE id = 'squat'");
    await click(button("Rename exercise", exerciseRow("Squat")));
    const dialog = screen.getByRole("dialog");
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "Plank" } });
    fireEvent.click(button("Rename", dialog));
    await elapse(1_000);
    expect(toasts("error")).toEqual(["Exercise not found: squat"]);
    expect(toasts("success")).toEqual([]);
  });

  it("the Lists menu ticks the lists an exercise is in and changes them, staying open", async () => {
    seed(["Squat"], { Knee: [], Hip: ["squat"] });
    await mount();
    expect(within(exerciseRow("Squat")).getByText("1 list")).toBeTruthy();
    fireEvent.pointerDown(button("Lists", exerciseRow("Squat")), { button: 0, ctrlKey: false });
    await settle();
    const menu = screen.getByRole("menu");
    expect(within(menu).getByText("Include in lists")).toBeTruthy();
    const item = (name: string) => within(menu).getByRole("menuitemcheckbox", { name });
    expect([item("Knee"), item("Hip")].map((entry) => entry.getAttribute("aria-checked"))).toEqual(
      ["false", "true"],
    );

    await click(item("Knee"));
    expect(screen.getByRole("menu")).toBe(menu);
    await click(item("Hip"));
    expect(native.rows("SELECT list_id FROM exercise_list_items")).toEqual([{ list_id: "knee" }]);
    expect(item("Knee").getAttribute("aria-checked")).toBe("true");
    expect(within(exerciseRow("Squat")).getByText("1 list")).toBeTruthy();
  });

  it("with no list the menu says so, and the lists view shows only the way to make one", async () => {
    seed(["Squat"]);
    await mount();
    expect(within(exerciseRow("Squat")).getByText("No lists")).toBeTruthy();
    fireEvent.pointerDown(button("Lists", exerciseRow("Squat")), { button: 0, ctrlKey: false });
    await settle();
    const empty = within(screen.getByRole("menu")).getByRole("menuitem", { name: "No custom lists" });
    expect(empty.getAttribute("aria-disabled")).toBe("true");
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    await settle();

    fireEvent.mouseDown(screen.getByRole("tab", { name: "Lists" }));
    await settle();
    expect(rowsIn(listsColumn())).toEqual([]);
    expect(button("New list...")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Exercises in Selected List" })).toBeTruthy();
    expect(within(membersColumn()).getByText("Select a custom list to edit membership.")).toBeTruthy();
  });
});

describe("deleting", () => {
  it.each([
    ["a declined confirmation", false],
    ["a confirmation that could not be shown", new Error("no display")],
  ])("after %s nothing is deleted", async (_case, answer) => {
    seed(["Squat"], { Knee: ["squat"] });
    await mount({ activeListId: "knee" });
    confirmAnswers.push(answer, answer);
    await click(button("Delete exercise", exerciseRow("Squat")));
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Lists" }));
    await settle();
    await click(button("Delete list", listRow("knee")));
    expect(confirmations()).toEqual([
      'Delete "Squat" everywhere? Existing videos will keep their reference.',
      'Delete list "Knee"?',
    ]);
    expect(writes()).toEqual([]);
    expect(settingWrites()).toEqual([]);
    expect(toasts("success")).toEqual([]);
    expect(toasts("error")).toEqual(answer instanceof Error ? ["no display", "no display"] : []);
  });

  it("the active list, deleted, is cleared where the chooser shows it, and the selection moves on", async () => {
    seed(["Squat", "Lunge", "Plank"], { Knee: ["plank", "squat"], Hip: ["lunge"] });
    await mount({ activeListId: "knee" }, { view: "lists", chooser: true });
    expect(await chooserShows()).toEqual(["Knee", "Plank", "Squat"]);
    expect(within(listRow("knee")).getByText("Active")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Exercises in Knee" })).toBeTruthy();

    confirmAnswers.push(true);
    await click(button("Delete list", listRow("knee")));
    expect(settingWrites()).toEqual([{ key: "activeListId", value: null }]);
    expect(stored.activeListId).toBeNull();
    expect(await chooserShows()).toEqual(["All Exercises", "Squat", "Lunge", "Plank"]);
    expect(rowIds(listsColumn())).toEqual(["hip"]);
    expect(screen.getByRole("heading", { name: "Exercises in Hip" })).toBeTruthy();
    expect(screen.queryByText("Active")).toBeNull();
    expect(toasts("success")).toEqual(['Deleted list "Knee"']);

    // A list made again under the old name gets the old id, and must not come back as active.
    await openField("New list...", "List name", "Knee");
    await openField("Add existing", "Type exercise name...", "Squat");
    expect(await chooserShows()).toEqual(["All Exercises", "Squat", "Lunge", "Plank"]);
  });

  it.each([
    ["the selected list gives the selection to the active one, not the first", "hip", "Back"],
    ["a list neither selected nor active leaves the selection", "knee", "Hip"],
  ])("deleting %s, and leaves the setting alone", async (_case, deleted, shownAfter) => {
    seed(["Squat"], { Hip: [], Knee: ["squat"], Back: ["squat"] });
    await mount({ activeListId: "back" }, { view: "lists" });
    await click(button("Hip", listsColumn()));
    confirmAnswers.push(true);
    await click(button("Delete list", listRow(deleted)));
    expect(rowIds(listsColumn())).not.toContain(deleted);
    expect(screen.getByRole("heading", { name: `Exercises in ${shownAfter}` })).toBeTruthy();
    expect(settingWrites()).toEqual([]);
  });
});

describe("the lists view", () => {
  it("follows a view link given after mounting", async () => {
    const selectedTab = () => screen.getByRole("tab", { selected: true }).textContent;
    const { showView } = await mount({}, { view: "exercises" });
    expect(selectedTab()).toBe("Exercises");
    await showView("lists");
    expect(selectedTab()).toBe("Lists");
    expect(screen.getByRole("heading", { name: "Lists" })).toBeTruthy();
  });

  it("opens on the first list when the active list is gone, with no row marked active", async () => {
    seed(["Squat"], { Knee: ["squat"], Hip: [] });
    await mount({ activeListId: "deleted" }, { view: "lists" });
    expect(screen.getByRole("heading", { name: "Exercises in Knee" })).toBeTruthy();
    expect(screen.queryByText("Active")).toBeNull();
    expect(screen.queryByRole("button", { name: "Active list" })).toBeNull();
  });

  it("adds a list and shows it, renames it, and counts only members that still exist", async () => {
    seed(["Squat", "Lunge"], { Knee: ["squat", "gone", "lunge"] });
    await mount({}, { view: "lists" });
    expect(within(listRow("knee")).getByTestId("list-count").textContent).toBe("2");

    await openField("New list...", "List name", " Morning routine ");
    expect(rowIds(listsColumn())).toEqual(["knee", "morning-routine"]);
    expect(screen.getByRole("heading", { name: "Exercises in Morning routine" })).toBeTruthy();
    expect(within(membersColumn()).getByText("No exercises in this list yet.")).toBeTruthy();

    await renameTo("Rename list", listRow("morning-routine"), "Evening");
    expect(screen.getByRole("heading", { name: "Exercises in Evening" })).toBeTruthy();
    expect(toasts("success")).toEqual(['Added list "Morning routine"', 'Renamed list to "Evening"']);
  });

  it("a list deleted behind the screen's back is reported, not renamed", async () => {
    seed([], { Knee: [] });
    await mount({}, { view: "lists" });
    native.db.run("DELETE FROM exercise_lists");
    await click(button("Rename list", listRow("knee")));
    const dialog = screen.getByRole("dialog");
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "Hip" } });
    fireEvent.click(button("Rename", dialog));
    await elapse(1_000);
    expect(toasts("error")).toEqual(["List not found: knee"]);
    expect(toasts("success")).toEqual([]);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("the star makes a list active for the chooser; a setting that is not written is told", async () => {
    seed(["Squat", "Lunge"], { Knee: ["lunge"], Hip: ["squat"] });
    await mount({}, { view: "lists", chooser: true });
    expect(await chooserShows()).toEqual(["All Exercises", "Squat", "Lunge"]);

    await click(button("Set as active list", listRow("hip")));
    expect(stored.activeListId).toBe("hip");
    expect(await chooserShows()).toEqual(["Hip", "Squat"]);
    expect(within(listRow("hip")).getByText("Active")).toBeTruthy();
    expect(button("Active list", listRow("hip"))).toBeTruthy();
    await click(button("Active list", listRow("hip")));

    native.override("update_setting", () => {
      throw "disk full";
    });
    await click(button("Set as active list", listRow("knee")));
    expect(stored.activeListId).toBe("hip");
    expect(await chooserShows()).toEqual(["Hip", "Squat"]);
    expect(toasts("success")).toEqual([
      'Active list set to "Hip"',
      'Active list set to "Hip"',
    ]);
    expect(toasts("error")).toEqual(["Could not set the active list"]);
  });

  it.each([
    ["a name in other capitals adds the stored exercise", "squat", [], ["squat"], 'Added "Squat"'],
    ["a member is not added twice", "SQUAT", ["squat"], ["squat"], null],
    ["a new name creates the exercise", "Squats", [], ["squats"], 'Created and added "Squats"'],
  ])("search-add: %s", async (_case, text, before, after, success) => {
    seed(["Squat", "Lunge"], { Knee: before });
    await mount({}, { view: "lists" });
    await openField("Add existing", "Type exercise name...", text);
    expect(native.rows("SELECT exercise_id FROM exercise_list_items")).toEqual(
      after.map((id) => ({ exercise_id: id })),
    );
    expect(toasts("success")).toEqual(success ? [success] : []);
    if (success) {
      expect(screen.queryByPlaceholderText("Type exercise name...")).toBeNull();
    } else {
      expect(toasts("info")).toEqual(['"Squat" is already in this list']);
      expect(screen.getByPlaceholderText("Type exercise name...")).toBeTruthy();
    }
    expect(vi.mocked(captureEvent).mock.calls.length).toBe(text === "Squats" ? 1 : 0);
  });

  it("offers at most eight matches among the non-members, and one pressed is added quietly", async () => {
    const names = Array.from({ length: 10 }, (_, index) => `Raise ${index}`);
    seed([...names, "Squat"], { Knee: ["raise 0"] });
    await mount({}, { view: "lists" });
    await openField("Add existing", "Type exercise name...", "rAiSe", "a");
    const strip = screen.getByText("Matches").parentElement!;
    const offered = within(strip).getAllByRole("button").map((entry) => entry.textContent);
    expect(offered).toEqual(names.slice(1, 9));
    await click(button("Raise 5", strip));
    expect(rowsIn(membersColumn()).map((row) => row.textContent)).toEqual(["Raise 0", "Raise 5"]);
    expect(screen.queryByPlaceholderText("Type exercise name...")).toBeNull();
    expect(toasts("success")).toEqual([]);

    await click(button("Remove from this list", rowsIn(membersColumn())[0]!));
    expect(rowIds(membersColumn())).toEqual(["raise 5"]);
  });

  it("Escape and cancel close a field and empty it", async () => {
    seed(["Squat"], { Knee: [] });
    await mount({}, { view: "lists" });
    await openField("Add existing", "Type exercise name...", "Squ", "Escape");
    expect(screen.queryByPlaceholderText("Type exercise name...")).toBeNull();
    await openField("Add existing", "Type exercise name...", "Squ", "a");
    await click(button("Cancel"));
    await click(button("Add existing"));
    expect((screen.getByPlaceholderText("Type exercise name...") as HTMLInputElement).value).toBe(
      "",
    );
    expect(writes()).toEqual([]);
  });
});

// Rows stacked in their column as a browser would lay them out; so low that a move of a few pixels
// would already bring the next row's centre nearest.
const ROW_HEIGHT = 8;
function layRowsOut() {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (
    this: Element,
  ) {
    const row = this.closest<HTMLElement>("[data-row-id]");
    const index = row ? [...row.parentElement!.children].indexOf(row) : 0;
    const top = index * ROW_HEIGHT;
    return DOMRect.fromRect({ x: 0, y: top, width: 300, height: row ? ROW_HEIGHT : 0 });
  });
}

/** Holds a row's handle, moves the pointer through the vertical offsets, one pixel at a time, and lets go. */
async function drag(row: HTMLElement, ...path: number[]) {
  const handle = within(row).getAllByRole("button")[0]!;
  const x = 10;
  const top = row.getBoundingClientRect().top + ROW_HEIGHT / 2;
  fireEvent.pointerDown(handle, { clientX: x, clientY: top, button: 0, isPrimary: true });
  let at = 0;
  for (const offset of path) {
    while (at !== offset) {
      at += Math.sign(offset - at);
      fireEvent.pointerMove(document, { clientX: x, clientY: top + at });
      await act(async () => {});
    }
  }
  fireEvent.pointerUp(document, { clientX: x, clientY: top + at });
  await settle();
}

describe("reordering by drag", () => {
  it.each([
    ["a drop two rows down moves the list there", "knee", [2 * ROW_HEIGHT], ["hip", "back", "knee"]],
    ["a drop one row up moves it above", "hip", [-ROW_HEIGHT], ["hip", "knee", "back"]],
    ["a move under the drag distance reorders nothing", "knee", [5], null],
    ["a drop back on itself reorders nothing", "knee", [ROW_HEIGHT, 0], null],
  ])("%s", async (_case, from, path, order) => {
    seed([], { Knee: [], Hip: [], Back: [] });
    await mount({}, { view: "lists" });
    layRowsOut();
    await drag(listRow(from), ...path);
    expect(rowIds(listsColumn())).toEqual(order ?? ["knee", "hip", "back"]);
    expect(writes().map(([, values]) => values[1])).toEqual(order ?? []);
  });

  it("members are reordered inside the selected list", async () => {
    seed(["Squat", "Lunge", "Plank"], { Knee: ["squat", "lunge", "plank"] });
    await mount({}, { view: "lists" });
    layRowsOut();
    await drag(rowsIn(membersColumn())[2]!, -2 * ROW_HEIGHT);
    expect(rowIds(membersColumn())).toEqual(["plank", "squat", "lunge"]);
    expect(writes().map(([, values]) => values)).toEqual([
      [0, "knee", "plank"],
      [1, "knee", "squat"],
      [2, "knee", "lunge"],
    ]);
  });
});
