import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@testing-library/react";
import { useActiveExercises, useNativeExercises } from "../../../src/hooks/useNativeExercises";
import type { Exercise } from "../../../src/lib/records";
import { generateExerciseId, validateExerciseName } from "../../../src/utils/exerciseValidation";
import type { NativeStandIn } from "../sqlBridge";
import {
  elapse,
  endStoreTest,
  renderStore,
  run,
  settle,
  start,
  startStoreTest,
} from "./storeHarness";

let native: NativeStandIn;
beforeEach(async () => {
  native = await startStoreTest();
});
afterEach(endStoreTest);

async function mounted(...names: string[]) {
  const store = renderStore(() => useNativeExercises());
  await settle();
  for (const name of names) await run(() => store.result.current.addExercise(name));
  return store;
}

const stored = () => native.rows("SELECT id, name, display_order FROM exercises ORDER BY rowid");
const names = (exercises: readonly Exercise[]) => exercises.map((exercise) => exercise.name);

describe("exercise ids", () => {
  it.each([
    ["Squat (deep)", "squat-deep-"],
    ["  Arm raise  ", "arm-raise"],
    ["arm-raise", "arm-raise"],
    ["ARM / RAISE", "arm-raise"],
    ["(Plank)", "-plank-"],
    ["Squat", "squat"],
    ["Squat!", "squat-"],
    ["Other 2", "other-2"],
    ["Other!", "other-"],
  ])("%j gives %j", (name, id) => {
    expect(generateExerciseId(name)).toBe(id);
    expect(validateExerciseName(name)).toEqual({ valid: true });
  });

  it.each([
    ["", "Exercise name cannot be empty"],
    ["   ", "Exercise name cannot be empty"],
    ["a".repeat(101), "Exercise name too long (max 100 characters)"],
    ["---", "Exercise name must contain letters or numbers"],
    ["ÄÖÜ", "Exercise name must contain letters or numbers"],
    ["Other", 'Exercise name cannot be "other" (reserved)'],
    ["  OTHER ", 'Exercise name cannot be "other" (reserved)'],
  ])("%j is refused: %s", (name, error) => {
    expect(validateExerciseName(name)).toEqual({ valid: false, error });
  });

  it("a name of exactly 100 characters is accepted", () => {
    expect(validateExerciseName("a".repeat(100)).valid).toBe(true);
  });
});

describe("adding and renaming", () => {
  // Each case: the exercises added first, the renames done then, and what the last add gives.
  it.each([
    [
      "the same id in another case",
      ["squat"],
      [],
      "Squat",
      'Exercise "Squat" already exists (duplicate ID: squat)',
    ],
    ["a trailing mark makes another id", ["Squat"], [], "Squat!", null],
    [
      "a renamed exercise keeps blocking its old id",
      ["a"],
      [["a", "b"]],
      "A",
      'Exercise "A" already exists (duplicate ID: a)',
    ],
    [
      "a rename in case only keeps the id",
      ["Squat"],
      [["squat", "squat"]],
      "Squat",
      'Exercise "Squat" already exists (duplicate ID: squat)',
    ],
    [
      "a name taken under another id",
      ["a"],
      [["a", "Squat"]],
      "Squat",
      'Exercise "Squat" already exists',
    ],
  ])("%s", async (_case, first, renames, name, refusal) => {
    const store = await mounted(...first);
    for (const [id, newName] of renames) {
      await run(() => store.result.current.renameExercise(id!, newName!));
    }
    const outcome = run(() => store.result.current.addExercise(name), 1000);
    if (refusal) await expect(outcome).rejects.toThrow(new Error(refusal));
    else await expect(outcome).resolves.toBeUndefined();
  });

  it("a new exercise goes to the end of the store order, after the seeded one", async () => {
    const store = await mounted("Squat", "Lunge");
    expect(stored()).toEqual([
      { id: "other", name: "Other", display_order: 0 },
      { id: "squat", name: "Squat", display_order: 1 },
      { id: "lunge", name: "Lunge", display_order: 2 },
    ]);
    expect(names(store.result.current.exercises)).toEqual(["Other", "Squat", "Lunge"]);
    expect(names(store.result.current.activeExercises)).toEqual(["Squat", "Lunge"]);
  });

  it("the first exercise of an empty table gets position 0", async () => {
    native.db.run("DELETE FROM exercises");
    await mounted("Squat");
    expect(stored()).toEqual([{ id: "squat", name: "Squat", display_order: 0 }]);
  });

  it.each([
    ["to another exercise's exact name", "squat", "Lunge", 'Exercise "Lunge" already exists'],
    ["of the reserved exercise", "other", "Misc", 'Cannot rename the special "other" exercise'],
    ["to a name without letters", "squat", "!!", "Exercise name must contain letters or numbers"],
    ["of an exercise that no longer exists", "gone", "Plank", "Exercise not found: gone"],
  ])("a rename %s is refused", async (_case, id, newName, refusal) => {
    const store = await mounted("Squat", "Lunge");
    await expect(run(() => store.result.current.renameExercise(id, newName), 1000)).rejects.toThrow(
      new Error(refusal),
    );
    expect(names(store.result.current.exercises)).toEqual(["Other", "Squat", "Lunge"]);
  });

  it("a rename shows at once, wins over a read already running, and is put back when it fails", async () => {
    const store = await mounted("Squat");
    let release!: () => void;
    native.override("plugin:sql|select", async (args, next) => {
      if (String(args.query).startsWith("SELECT * FROM exercises")) {
        await new Promise<void>((resolve) => (release = resolve));
      }
      return next();
    });
    native.override("plugin:sql|execute", () => {
      throw "database error: disk I/O error (code 10)";
    });
    await start(() => store.result.current.loadExercises());
    await settle();
    const renamed = await start(() => store.result.current.renameExercise("squat", "Deep squat"));
    await settle();
    expect(names(store.result.current.exercises)).toEqual(["Other", "Deep squat"]);
    release();
    await settle();
    expect(names(store.result.current.exercises)).toEqual(["Other", "Deep squat"]);

    await elapse(1000);
    await expect(renamed.outcome).rejects.toBe("database error: disk I/O error (code 10)");
    expect(names(store.result.current.exercises)).toEqual(["Other", "Squat"]);
  });
});

describe("deleting, using, ordering", () => {
  it("deleting an exercise takes it out of every list; its takes keep its id", async () => {
    const store = await mounted("Squat", "Lunge");
    native.db.run(
      "INSERT INTO exercise_list_items (list_id, exercise_id) VALUES ('knee', 'squat'), ('hip', 'squat'), ('hip', 'lunge')",
    );
    native.db.run(
      "INSERT INTO videos (id, filename, exercise_id, timestamp, duration) VALUES ('v', 'v.webm', 'squat', 1, 1)",
    );
    await run(() => store.result.current.removeExercise("squat"));
    expect(native.rows("SELECT list_id, exercise_id FROM exercise_list_items")).toEqual([
      { list_id: "hip", exercise_id: "lunge" },
    ]);
    expect(native.rows("SELECT exercise_id FROM videos")).toEqual([{ exercise_id: "squat" }]);
    expect(names(store.result.current.exercises)).toEqual(["Other", "Lunge"]);
  });

  it("the default is the most recently used exercise, never 'other' while another exists", async () => {
    const store = await mounted("Squat", "Lunge");
    expect(store.result.current.defaultExercise?.id).toBe("squat");
    await run(() => store.result.current.markAsUsed("lunge"));
    vi.setSystemTime(Date.now() + 60_000);
    await run(() => store.result.current.markAsUsed("other"));
    await elapse(300);
    expect(store.result.current.defaultExercise?.id).toBe("lunge");
    expect(native.rows("SELECT use_count FROM exercises WHERE id = 'lunge'")).toEqual([
      { use_count: 1 },
    ]);
    await expect(run(() => store.result.current.markAsUsed("nosuch"))).resolves.toBeUndefined();
  });

  it("with nothing but 'other' the default is 'other'", async () => {
    const store = await mounted();
    expect(store.result.current.defaultExercise?.id).toBe("other");
  });

  it("a reorder renumbers the named exercises only, and is read back 300 ms later", async () => {
    const store = await mounted("Squat", "Lunge", "Plank");
    await run(() => store.result.current.reorderExercises(["plank", "squat"]));
    expect(stored().map(({ id, display_order }) => [id, display_order])).toEqual([
      ["other", 0],
      ["squat", 1],
      ["lunge", 2],
      ["plank", 0],
    ]);
    // Shown at once, not re-sorted until the list is read again.
    expect(store.result.current.exercises.map((e) => [e.id, e.displayOrder])).toEqual([
      ["other", 0],
      ["squat", 1],
      ["lunge", 2],
      ["plank", 0],
    ]);
    await elapse(300);
    expect(store.result.current.exercises.map((e) => e.id)).toEqual([
      "other",
      "plank",
      "squat",
      "lunge",
    ]);
  });

  it("activation: 'other' and unknown ids are refused; a reactivated exercise goes to the end", async () => {
    const store = await mounted("Squat", "Lunge");
    await expect(
      run(() => store.result.current.toggleExerciseActive("other"), 1000),
    ).rejects.toThrow('Cannot deactivate the "Other" exercise');
    await expect(
      run(() => store.result.current.toggleExerciseActive("nosuch"), 1000),
    ).rejects.toThrow("Exercise not found: nosuch");
    await run(() => store.result.current.toggleExerciseActive("squat"));
    await run(() => store.result.current.toggleExerciseActive("squat"));
    expect(
      native.rows("SELECT is_active, display_order FROM exercises WHERE id = 'squat'"),
    ).toEqual([{ is_active: 1, display_order: 3 }]);
  });
});

describe("a failed load", () => {
  it("leaves the list empty and tells the user to try again", async () => {
    native.override("plugin:sql|select", () => {
      throw "database error: no such table: exercises (code 1)";
    });
    const store = renderStore(() => useNativeExercises());
    await elapse(1000);
    expect(store.result.current).toMatchObject({ exercises: [], isError: true, loading: false });
    expect(store.result.current.error).toMatchObject({
      message: "database error: no such table: exercises (code 1)",
      userMessage: "Failed to load exercises. Please try again.",
    });
    expect(console.error).toHaveBeenCalledWith(
      "[NATIVE_EXERCISES] Failed to fetch exercises:",
      expect.anything(),
    );
  });
});

describe("useActiveExercises", () => {
  it("drops 'other' and orders by position, ties in their given order", () => {
    const exercise = (id: string, displayOrder: number) =>
      ({ id, name: id, displayOrder }) as Exercise;
    const given = [exercise("b", 2), exercise("other", 0), exercise("a", 1), exercise("c", 1)];
    const { result } = renderHook(() => useActiveExercises(given));
    expect(result.current.map((e) => e.id)).toEqual(["a", "c", "b"]);
  });
});
