import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useExerciseLists } from "../../../src/hooks/useExerciseLists";
import type { Exercise } from "../../../src/lib/records";
import { generateExerciseListId } from "../../../src/utils/exerciseLists";
import type { NativeStandIn } from "../sqlBridge";
import { endStoreTest, renderStore, run, settle, startStoreTest } from "./storeHarness";

let native: NativeStandIn;
beforeEach(async () => {
  native = await startStoreTest();
});
afterEach(endStoreTest);

async function mounted(...lists: string[]) {
  const store = renderStore(() => useExerciseLists());
  await settle();
  for (const name of lists) await run(() => store.result.current.addList(name));
  return store;
}

type Store = Awaited<ReturnType<typeof mounted>>;

const exercise = (id: string) => ({ id, name: id, displayOrder: 0 }) as Exercise;
const items = (listId: string) =>
  native.rows(
    "SELECT exercise_id, display_order FROM exercise_list_items WHERE list_id = ? ORDER BY exercise_id",
    [listId],
  );

async function members(store: Store, listId: string, ...exerciseIds: string[]) {
  for (const exerciseId of exerciseIds) {
    await run(() => store.result.current.addExerciseToList({ listId, exerciseId }));
  }
}

describe("list ids", () => {
  it.each([
    ["Morning Routine", "morning-routine"],
    ["Knee -- Week 2!", "knee-week-2"],
    ["Übungen für Knie", "bungen-fr-knie"],
    ["  -Hip-  ", "hip"],
    ["snake_case", "snakecase"],
    ["!!!", ""],
  ])("%j gives %j", (name, id) => {
    expect(generateExerciseListId(name)).toBe(id);
  });
});

describe("adding and renaming lists", () => {
  // Each case: the lists there first, the renames done then, the list added last and the refusal.
  it.each([
    ["an empty name", [], [], "   ", "List name cannot be empty"],
    [
      "a name over 100 characters",
      [],
      [],
      "x".repeat(101),
      "List name too long (max 100 characters)",
    ],
    ["a name that gives no id", [], [], "!!!", "Invalid list name"],
    [
      "the same name in other capitals",
      ["MORNING"],
      [],
      "Morning",
      'List "Morning" already exists',
    ],
    ["a name with the same id", ["Morning"], [], "Morning!", 'List "Morning!" already exists'],
    [
      "the old name of a renamed list",
      ["Knee"],
      [["knee", "Hip"]],
      "Knee",
      'List "Knee" already exists',
    ],
    // Both give the id "bung", though LOWER does not fold Ü.
    [
      "a name differing only in a non-ASCII capital",
      ["Übung"],
      [],
      "übung",
      'List "übung" already exists',
    ],
    ["a name of exactly 100 characters", [], [], "x".repeat(100), null],
  ])("%s", async (_case, first, renames, name, refusal) => {
    const store = await mounted(...first);
    for (const [listId, newName] of renames) {
      await run(() => store.result.current.renameList({ listId: listId!, newName: newName! }));
    }
    const outcome = run(() => store.result.current.addList(name), 1000);
    if (refusal) await expect(outcome).rejects.toThrow(new Error(refusal));
    else await expect(outcome).resolves.toBe("x".repeat(100));
  });

  it("new lists go to the end, stored trimmed, and come back with their ids", async () => {
    const store = await mounted();
    expect(await run(() => store.result.current.addList("  Knee  "))).toBe("knee");
    expect(await run(() => store.result.current.addList("Hip"))).toBe("hip");
    expect(native.rows("SELECT id, name, display_order FROM exercise_lists")).toEqual([
      { id: "knee", name: "Knee", display_order: 0 },
      { id: "hip", name: "Hip", display_order: 1 },
    ]);
    expect(store.result.current.listOptions.map((list) => list.name)).toEqual([
      "All Exercises",
      "Knee",
      "Hip",
    ]);
  });

  it.each([
    ["to another list's name in other capitals", "hip", "KNEE", 'List "KNEE" already exists'],
    ["of the virtual list", "__all__", "Everything", "Cannot rename All Exercises"],
    ["of a list that no longer exists", "nosuch", "Spine", "List not found: nosuch"],
  ])("a rename %s is refused", async (_case, listId, newName, refusal) => {
    const store = await mounted("Knee", "Hip");
    await expect(
      run(() => store.result.current.renameList({ listId, newName }), 1000),
    ).rejects.toThrow(new Error(refusal));
  });

  it("a rename keeps the id; a non-ASCII capital makes another name", async () => {
    const store = await mounted("Übung", "Knee");
    await run(() => store.result.current.renameList({ listId: "knee", newName: "übung" }));
    expect(native.rows("SELECT id, name FROM exercise_lists ORDER BY id")).toEqual([
      { id: "bung", name: "Übung" },
      { id: "knee", name: "übung" },
    ]);
  });

  it("deleting a list takes its members with it, and the virtual list cannot be deleted", async () => {
    const store = await mounted("Knee", "Hip");
    await members(store, "knee", "squat");
    await members(store, "hip", "squat");
    await run(() => store.result.current.deleteList("knee"));
    expect(native.rows("SELECT list_id FROM exercise_list_items")).toEqual([{ list_id: "hip" }]);
    expect(store.result.current.lists.map((list) => list.id)).toEqual(["hip"]);
    await expect(run(() => store.result.current.deleteList("__all__"), 1000)).rejects.toThrow(
      "Cannot delete All Exercises",
    );
  });
});

describe("members", () => {
  it("join at the end once, leave gaps when removed, and the virtual list ignores both", async () => {
    const store = await mounted("Knee");
    await members(store, "knee", "squat", "lunge", "squat", "plank");
    await members(store, "__all__", "squat");
    await run(() =>
      store.result.current.removeExerciseFromList({ listId: "knee", exerciseId: "lunge" }),
    );
    await run(() =>
      store.result.current.removeExerciseFromList({ listId: "knee", exerciseId: "nosuch" }),
    );
    expect(items("knee")).toEqual([
      { exercise_id: "plank", display_order: 2 },
      { exercise_id: "squat", display_order: 0 },
    ]);
    expect(native.rows("SELECT COUNT(*) AS n FROM exercise_list_items")).toEqual([{ n: 2 }]);
    expect(store.result.current.isExerciseInList("plank", "knee")).toBe(true);
    expect(store.result.current.isExerciseInList("lunge", "knee")).toBe(false);
    expect(store.result.current.isExerciseInList("lunge", "__all__")).toBe(true);
  });

  it("a reorder renumbers only the given members, in the given order", async () => {
    const store = await mounted("Knee");
    await members(store, "knee", "a", "b", "c");
    await run(() =>
      store.result.current.reorderExercisesInList({
        listId: "knee",
        orderedExerciseIds: ["c", "stranger", "a"],
      }),
    );
    expect(items("knee")).toEqual([
      { exercise_id: "a", display_order: 1 },
      { exercise_id: "b", display_order: 1 },
      { exercise_id: "c", display_order: 0 },
    ]);
  });

  it("the lists are reordered by the ids that exist", async () => {
    const store = await mounted("Knee", "Hip", "Spine");
    await run(() => store.result.current.reorderLists(["spine", "gone", "knee"]));
    expect(store.result.current.lists.map((list) => [list.id, list.displayOrder])).toEqual([
      ["spine", 0],
      ["hip", 1],
      ["knee", 1],
    ]);
  });

  it("setting an exercise's lists counts each real list once and keeps staying positions", async () => {
    const store = await mounted("Knee", "Hip", "Spine");
    await members(store, "knee", "lunge", "squat");
    await members(store, "hip", "squat");
    await members(store, "spine", "plank");
    await run(() =>
      store.result.current.setExerciseLists({
        exerciseId: "squat",
        listIds: ["knee", "spine", "__all__", "spine"],
      }),
    );
    expect(
      native.rows(
        "SELECT list_id, display_order FROM exercise_list_items WHERE exercise_id = 'squat' ORDER BY list_id",
      ),
    ).toEqual([
      { list_id: "knee", display_order: 1 },
      { list_id: "spine", display_order: 1 },
    ]);
    expect([...(store.result.current.listIdsByExercise.get("squat") ?? [])].sort()).toEqual([
      "knee",
      "spine",
    ]);
  });
});

describe("the list a screen follows", () => {
  // The screens pass their exercises without "other"; "gone" was deleted and is not given.
  const given = [exercise("squat"), exercise("lunge"), exercise("plank")];

  it.each([
    ["no active list", undefined, "__all__", "All Exercises"],
    ["an empty setting", "", "__all__", "All Exercises"],
    ["All Exercises itself", "__all__", "__all__", "All Exercises"],
    ["a deleted list", "hip", "__all__", "All Exercises"],
    ["a list whose only member was deleted", "spine", "__all__", "All Exercises"],
    ["a list without members", "empty", "__all__", "All Exercises"],
    ["a list with members", "knee", "knee", "Knee"],
  ])("%s resolves to %s", async (_case, active, effective, label) => {
    const store = await mounted("Knee", "Spine", "Empty");
    await members(store, "knee", "plank", "gone", "squat");
    await members(store, "spine", "gone");
    const { resolveListIdForExercises, getListName, getExercisesForList } = store.result.current;
    const resolved = resolveListIdForExercises(given, active);
    expect(resolved).toBe(effective);
    expect(getListName(resolved)).toBe(label);
    expect(getExercisesForList(given, resolved).map((e) => e.id)).toEqual(
      resolved === "knee" ? ["plank", "squat"] : ["squat", "lunge", "plank"],
    );
  });

  it("with no stored list only All Exercises is offered", async () => {
    const store = await mounted();
    expect(store.result.current.listOptions).toEqual([
      { id: "__all__", name: "All Exercises", displayOrder: -1, createdAt: null },
    ]);
    expect(store.result.current.resolveListId("knee")).toBe("__all__");
  });
});
