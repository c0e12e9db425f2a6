// The exercises: the one list in the query cache and every write of the table `exercises`.
import { useCallback, useEffect, useMemo } from "react";
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { getDb } from "../lib/db";
import { createAppError, isDatabaseError, type AppError } from "../lib/errors";
import { queryKeys } from "../lib/queryClient";
import type { DbExercise, Exercise } from "../lib/records";
import { transformExerciseFromDb } from "../lib/transforms";
import {
  generateExerciseId,
  OTHER_EXERCISE_ID,
  validateExerciseName,
} from "../utils/exerciseValidation";

/** Writes whose effect no screen waits to see are read back after this pause, in one go. */
export const DEFERRED_REFRESH_MS = 300;

const EMPTY: Exercise[] = [];

async function fetchExercises(): Promise<Exercise[]> {
  console.log("[NATIVE_EXERCISES] [DB] Loading exercises from SQLite...");
  const db = await getDb();
  const rows = await db.select<DbExercise>(
    "SELECT * FROM exercises ORDER BY display_order ASC, name ASC",
  );
  console.log("[NATIVE_EXERCISES] [DB] Loaded", rows.length, "exercises from SQLite");
  return rows.map((row) => transformExerciseFromDb(row)).filter((row) => row !== null);
}

function assertValidName(name: string): void {
  const result = validateExerciseName(name);
  if (!result.valid) throw new Error(result.error);
}

function isUniqueViolation(error: unknown, column: string): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes(`UNIQUE constraint failed: ${column}`);
}

// The duplicate checks are reads before a separate write, so the table's unique constraints are
// the last guard; their refusal is told in the store's own words, not the database's. A name can
// be taken under an id other than its own after a rename ("a" renamed to "Squat" keeps id "a").
async function addExerciseRow(name: string): Promise<void> {
  assertValidName(name);
  const id = generateExerciseId(name);
  const db = await getDb();
  const taken = await db.select("SELECT id FROM exercises WHERE id = ?", [id]);
  if (taken.length > 0) throw new Error(`Exercise "${name}" already exists (duplicate ID: ${id})`);
  const [max] = await db.select<{ max_order: number | null }>(
    "SELECT MAX(display_order) as max_order FROM exercises",
  );
  const position = max?.max_order == null ? 0 : max.max_order + 1;
  console.log(
    `[NATIVE_EXERCISES] [DB] Adding exercise: ${name} (id: ${id}), displayOrder: ${position}`,
  );
  try {
    await db.execute(
      "INSERT INTO exercises (id, name, is_active, display_order) VALUES (?, ?, 1, ?)",
      [id, name, position],
    );
  } catch (error) {
    if (isUniqueViolation(error, "exercises.name")) {
      throw new Error(`Exercise "${name}" already exists`);
    }
    if (isUniqueViolation(error, "exercises.id")) {
      throw new Error(`Exercise "${name}" already exists (duplicate ID: ${id})`);
    }
    throw error;
  }
}

async function renameExerciseRow(id: string, newName: string): Promise<void> {
  assertValidName(newName);
  if (id === OTHER_EXERCISE_ID) throw new Error('Cannot rename the special "other" exercise');
  const db = await getDb();
  const taken = await db.select("SELECT id FROM exercises WHERE name = ? AND id != ?", [
    newName,
    id,
  ]);
  if (taken.length > 0) throw new Error(`Exercise "${newName}" already exists`);
  let updated;
  try {
    updated = await db.execute("UPDATE exercises SET name = ? WHERE id = ?", [newName, id]);
  } catch (error) {
    if (isUniqueViolation(error, "exercises.name")) {
      throw new Error(`Exercise "${newName}" already exists`);
    }
    throw error;
  }
  // An exercise deleted meanwhile must not be reported as renamed.
  if (updated.rowsAffected === 0) throw new Error(`Exercise not found: ${id}`);
}

async function removeExerciseRow(id: string): Promise<void> {
  console.log(`[NATIVE_EXERCISES] [DB] Removing exercise: ${id}`);
  const db = await getDb();
  // Its memberships first: a list item without its exercise would linger unseen.
  await db.execute("DELETE FROM exercise_list_items WHERE exercise_id = ?", [id]);
  await db.execute("DELETE FROM exercises WHERE id = ?", [id]);
}

async function markExerciseUsed(id: string): Promise<void> {
  const now = Math.floor(Date.now() / 1000);
  console.log(`[NATIVE_EXERCISES] [DB] Marking exercise as used: ${id}, timestamp: ${now}`);
  const db = await getDb();
  await db.execute("UPDATE exercises SET last_used = ?, use_count = use_count + 1 WHERE id = ?", [
    now,
    id,
  ]);
}

async function toggleExerciseRow(id: string): Promise<void> {
  if (id === OTHER_EXERCISE_ID) throw new Error('Cannot deactivate the "Other" exercise');
  const db = await getDb();
  const [row] = await db.select<{ is_active: number }>(
    "SELECT is_active FROM exercises WHERE id = ?",
    [id],
  );
  if (!row) throw new Error(`Exercise not found: ${id}`);
  const activate = row.is_active === 0;
  if (activate) {
    const [max] = await db.select<{ max_order: number | null }>(
      "SELECT MAX(display_order) as max_order FROM exercises WHERE is_active = 1",
    );
    const position = max?.max_order == null ? 0 : max.max_order + 1;
    await db.execute("UPDATE exercises SET is_active = 1, display_order = ? WHERE id = ?", [
      position,
      id,
    ]);
  } else {
    await db.execute("UPDATE exercises SET is_active = 0 WHERE id = ?", [id]);
  }
  console.log(`[NATIVE_EXERCISES] [DB] Toggled exercise ${id} active: ${activate ? 1 : 0}`);
}

async function reorderExerciseRows(orderedIds: readonly string[]): Promise<void> {
  console.log(`[NATIVE_EXERCISES] [DB] Reordering ${orderedIds.length} exercises...`);
  const db = await getDb();
  for (const [position, id] of orderedIds.entries()) {
    await db.execute("UPDATE exercises SET display_order = ? WHERE id = ?", [position, id]);
  }
}

/**
 * Shows a change in the cached list before it is written: running reads are cancelled (they
 * would overwrite it with the old rows), and the list set aside is put back if the write fails.
 */
function optimistic<Vars>(
  queryClient: QueryClient,
  change: (exercises: Exercise[], vars: Vars) => Exercise[],
) {
  return {
    onMutate: async (vars: Vars) => {
      await queryClient.cancelQueries({ queryKey: queryKeys.exercises });
      const previous = queryClient.getQueryData<Exercise[]>(queryKeys.exercises);
      if (previous) queryClient.setQueryData(queryKeys.exercises, change(previous, vars));
      return { previous };
    },
    onError: (_error: unknown, _vars: Vars, context: { previous?: Exercise[] } | undefined) => {
      if (context?.previous) queryClient.setQueryData(queryKeys.exercises, context.previous);
    },
  };
}

/**
 * The exercise to preselect in the chooser: the most recently used one, else the first in store
 * order; "other" only when there is nothing else.
 */
export function pickDefaultExercise(exercises: readonly Exercise[]): Exercise | undefined {
  const candidates = exercises.filter((exercise) => exercise.id !== OTHER_EXERCISE_ID);
  if (candidates.length === 0) {
    return exercises.find((exercise) => exercise.id === OTHER_EXERCISE_ID);
  }
  // Array sort is stable: equal times, and all never-used exercises, keep store order.
  return [...candidates].sort((a, b) => {
    if (a.lastUsed === null || b.lastUsed === null) {
      return (a.lastUsed === null ? 1 : 0) - (b.lastUsed === null ? 1 : 0);
    }
    return b.lastUsed - a.lastUsed;
  })[0];
}

function loadError(error: unknown): AppError {
  return createAppError(
    error,
    isDatabaseError(error) ? "database" : "unknown",
    "Failed to load exercises. Please try again.",
  );
}

export function useNativeExercises() {
  const queryClient = useQueryClient();
  const query = useQuery({ queryKey: queryKeys.exercises, queryFn: fetchExercises });
  const exercises = query.data ?? EMPTY;

  // Every render while the load stays failed, so the console shows it alongside what the user
  // did last.
  useEffect(() => {
    if (query.isError) console.error("[NATIVE_EXERCISES] Failed to fetch exercises:", query.error);
  });

  const invalidate = useCallback(
    (key: readonly string[]) => void queryClient.invalidateQueries({ queryKey: key }),
    [queryClient],
  );
  const invalidateLater = useCallback(
    () => setTimeout(() => invalidate(queryKeys.exercises), DEFERRED_REFRESH_MS),
    [invalidate],
  );

  const add = useMutation({
    mutationFn: addExerciseRow,
    onSuccess: () => invalidate(queryKeys.exercises),
  });
  const rename = useMutation({
    mutationFn: (vars: { id: string; newName: string }) => renameExerciseRow(vars.id, vars.newName),
    ...optimistic(queryClient, (list, vars: { id: string; newName: string }) =>
      list.map((exercise) =>
        exercise.id === vars.id ? { ...exercise, name: vars.newName } : exercise,
      ),
    ),
    onSuccess: () => invalidate(queryKeys.exercises),
  });
  const remove = useMutation({
    mutationFn: removeExerciseRow,
    onSuccess: () => {
      invalidate(queryKeys.exercises);
      invalidate(queryKeys.exerciseListItems);
    },
  });
  const markUsed = useMutation({ mutationFn: markExerciseUsed, onSuccess: invalidateLater });
  const toggle = useMutation({
    mutationFn: toggleExerciseRow,
    ...optimistic(queryClient, (list, id: string) =>
      list.map((exercise) =>
        exercise.id === id ? { ...exercise, isActive: !exercise.isActive } : exercise,
      ),
    ),
    onSuccess: () => invalidate(queryKeys.exercises),
  });
  const reorder = useMutation({
    mutationFn: reorderExerciseRows,
    ...optimistic(queryClient, (list, ids: readonly string[]) => {
      const positions = new Map(ids.map((id, position) => [id, position]));
      return list.map((exercise) => {
        const position = positions.get(exercise.id);
        return position === undefined ? exercise : { ...exercise, displayOrder: position };
      });
    }),
    onSuccess: invalidateLater,
  });

  const activeExercises = useMemo(
    () => exercises.filter((exercise) => exercise.id !== OTHER_EXERCISE_ID),
    [exercises],
  );
  const defaultExercise = useMemo(() => pickDefaultExercise(exercises), [exercises]);
  const getExerciseById = useCallback(
    (id: string) => exercises.find((exercise) => exercise.id === id) ?? null,
    [exercises],
  );
  const error = useMemo(
    () => (query.isError ? loadError(query.error) : null),
    [query.isError, query.error],
  );

  const { refetch } = query;
  const { mutateAsync: addAsync } = add;
  const { mutateAsync: renameAsync } = rename;
  return {
    exercises,
    activeExercises,
    loading: query.isLoading,
    error,
    isError: query.isError,
    defaultExercise,
    getExerciseById,
    addExercise: addAsync,
    renameExercise: useCallback(
      (id: string, newName: string) => renameAsync({ id, newName }),
      [renameAsync],
    ),
    removeExercise: remove.mutateAsync,
    markAsUsed: markUsed.mutateAsync,
    toggleExerciseActive: toggle.mutateAsync,
    reorderExercises: reorder.mutateAsync,
    loadExercises: useCallback(async () => {
      await refetch();
    }, [refetch]),
  };
}

export type NativeExercises = ReturnType<typeof useNativeExercises>;

/** The exercises without "other", by `displayOrder`; ties keep their order in the input. */
export function useActiveExercises(exercises: readonly Exercise[]): Exercise[] {
  return useMemo(
    () =>
      exercises
        .filter((exercise) => exercise.id !== OTHER_EXERCISE_ID)
        .sort((a, b) => a.displayOrder - b.displayOrder),
    [exercises],
  );
}
