// The exercise lists and their members: two entries of the query cache and every write of the
// tables `exercise_lists` and `exercise_list_items`. Nothing is shown before it is written.
import { useCallback, useMemo } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { getDb, type Database } from "../lib/db";
import { queryKeys } from "../lib/queryClient";
import type {
  DbExerciseList,
  DbExerciseListItem,
  Exercise,
  ExerciseList,
  ExerciseListItem,
} from "../lib/records";
import { transformExerciseListFromDb, transformExerciseListItemFromDb } from "../lib/transforms";
import {
  ALL_EXERCISES_LIST,
  ALL_EXERCISES_LIST_ID,
  checkListName,
  exercisesForList,
  generateExerciseListId,
  membershipsFromItems,
  resolveListForExercises,
  resolveStoredListId,
} from "../utils/exerciseLists";

const NO_LISTS: ExerciseList[] = [];
const NO_ITEMS: ExerciseListItem[] = [];

async function fetchLists(): Promise<ExerciseList[]> {
  const db = await getDb();
  const rows = await db.select<DbExerciseList>(
    "SELECT id, name, display_order, created_at FROM exercise_lists ORDER BY display_order ASC, name ASC",
  );
  return rows.map(transformExerciseListFromDb);
}

async function fetchListItems(): Promise<ExerciseListItem[]> {
  const db = await getDb();
  const rows = await db.select<DbExerciseListItem>(
    "SELECT list_id, exercise_id, display_order, created_at FROM exercise_list_items ORDER BY list_id ASC, display_order ASC, created_at ASC",
  );
  return rows.map(transformExerciseListItemFromDb);
}

function trimmedName(name: string): string {
  const checked = checkListName(name);
  if ("error" in checked) throw new Error(checked.error);
  return checked.name;
}

async function nextItemPosition(db: Database, listId: string): Promise<number> {
  const [max] = await db.select<{ max_order: number | null }>(
    "SELECT MAX(display_order) as max_order FROM exercise_list_items WHERE list_id = ?",
    [listId],
  );
  return max?.max_order == null ? 0 : max.max_order + 1;
}

async function insertItem(db: Database, listId: string, exerciseId: string): Promise<void> {
  await db.execute(
    "INSERT INTO exercise_list_items (list_id, exercise_id, display_order) VALUES (?, ?, ?)",
    [listId, exerciseId, await nextItemPosition(db, listId)],
  );
}

function isUniqueNameViolation(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes("UNIQUE constraint failed: exercise_lists.");
}

// Name clashes are found by SQLite's LOWER, which folds only A to Z: "Übung" and "übung" are
// different names, as the unique constraint (exact) sees them too.
async function addListRow(name: string): Promise<string> {
  const trimmed = trimmedName(name);
  const id = generateExerciseListId(trimmed);
  if (!id) throw new Error("Invalid list name");
  const db = await getDb();
  const taken = await db.select(
    "SELECT id FROM exercise_lists WHERE id = ? OR LOWER(name) = LOWER(?)",
    [id, trimmed],
  );
  if (taken.length > 0) throw new Error(`List "${trimmed}" already exists`);
  const [max] = await db.select<{ max_order: number | null }>(
    "SELECT MAX(display_order) as max_order FROM exercise_lists",
  );
  const position = max?.max_order == null ? 0 : max.max_order + 1;
  try {
    await db.execute("INSERT INTO exercise_lists (id, name, display_order) VALUES (?, ?, ?)", [
      id,
      trimmed,
      position,
    ]);
  } catch (error) {
    // Another write got there between the check and the insert.
    if (isUniqueNameViolation(error)) throw new Error(`List "${trimmed}" already exists`);
    throw error;
  }
  return id;
}

async function renameListRow({ listId, newName }: { listId: string; newName: string }) {
  if (listId === ALL_EXERCISES_LIST_ID) throw new Error("Cannot rename All Exercises");
  const trimmed = trimmedName(newName);
  const db = await getDb();
  const taken = await db.select(
    "SELECT id FROM exercise_lists WHERE LOWER(name) = LOWER(?) AND id != ?",
    [trimmed, listId],
  );
  if (taken.length > 0) throw new Error(`List "${trimmed}" already exists`);
  let updated;
  try {
    updated = await db.execute("UPDATE exercise_lists SET name = ? WHERE id = ?", [trimmed, listId]);
  } catch (error) {
    if (isUniqueNameViolation(error)) throw new Error(`List "${trimmed}" already exists`);
    throw error;
  }
  // A list deleted meanwhile (by another screen, or before the rename was confirmed) must not be
  // reported as renamed.
  if (updated.rowsAffected === 0) throw new Error(`List not found: ${listId}`);
}

async function deleteListRows(listId: string): Promise<void> {
  if (listId === ALL_EXERCISES_LIST_ID) throw new Error("Cannot delete All Exercises");
  const db = await getDb();
  await db.execute("DELETE FROM exercise_list_items WHERE list_id = ?", [listId]);
  await db.execute("DELETE FROM exercise_lists WHERE id = ?", [listId]);
}

interface Membership {
  listId: string;
  exerciseId: string;
}

async function addItem({ listId, exerciseId }: Membership): Promise<void> {
  if (listId === ALL_EXERCISES_LIST_ID) return;
  const db = await getDb();
  const present = await db.select(
    "SELECT list_id FROM exercise_list_items WHERE list_id = ? AND exercise_id = ?",
    [listId, exerciseId],
  );
  if (present.length > 0) return;
  await insertItem(db, listId, exerciseId);
}

async function removeItem({ listId, exerciseId }: Membership): Promise<void> {
  if (listId === ALL_EXERCISES_LIST_ID) return;
  const db = await getDb();
  await db.execute("DELETE FROM exercise_list_items WHERE list_id = ? AND exercise_id = ?", [
    listId,
    exerciseId,
  ]);
}

async function reorderItems({
  listId,
  orderedExerciseIds,
}: {
  listId: string;
  orderedExerciseIds: readonly string[];
}): Promise<void> {
  if (listId === ALL_EXERCISES_LIST_ID) return;
  const db = await getDb();
  const members = new Set(
    (
      await db.select<{ exercise_id: string }>(
        "SELECT exercise_id FROM exercise_list_items WHERE list_id = ? ORDER BY display_order ASC, created_at ASC",
        [listId],
      )
    ).map((row) => row.exercise_id),
  );
  const ordered = orderedExerciseIds.filter((id) => members.has(id));
  for (const [position, exerciseId] of ordered.entries()) {
    await db.execute(
      "UPDATE exercise_list_items SET display_order = ? WHERE list_id = ? AND exercise_id = ?",
      [position, listId, exerciseId],
    );
  }
}

async function reorderListRows(orderedIds: readonly string[]): Promise<void> {
  const db = await getDb();
  const existing = new Set(
    (
      await db.select<{ id: string }>(
        "SELECT id FROM exercise_lists ORDER BY display_order ASC, created_at ASC",
      )
    ).map((row) => row.id),
  );
  const ordered = orderedIds.filter((id) => existing.has(id));
  for (const [position, id] of ordered.entries()) {
    await db.execute("UPDATE exercise_lists SET display_order = ? WHERE id = ?", [position, id]);
  }
}

async function setListsOfExercise({
  exerciseId,
  listIds,
}: {
  exerciseId: string;
  listIds: readonly string[];
}): Promise<void> {
  const wanted = [...new Set(listIds)].filter((id) => id !== ALL_EXERCISES_LIST_ID);
  const db = await getDb();
  const current = (
    await db.select<{ list_id: string }>(
      "SELECT list_id FROM exercise_list_items WHERE exercise_id = ?",
      [exerciseId],
    )
  ).map((row) => row.list_id);
  for (const listId of current) {
    if (wanted.includes(listId)) continue;
    await db.execute("DELETE FROM exercise_list_items WHERE list_id = ? AND exercise_id = ?", [
      listId,
      exerciseId,
    ]);
  }
  for (const listId of wanted) {
    if (!current.includes(listId)) await insertItem(db, listId, exerciseId);
  }
}

export function useExerciseLists() {
  const queryClient = useQueryClient();
  const listsQuery = useQuery({ queryKey: queryKeys.exerciseLists, queryFn: fetchLists });
  const itemsQuery = useQuery({ queryKey: queryKeys.exerciseListItems, queryFn: fetchListItems });
  const lists = listsQuery.data ?? NO_LISTS;
  const listItems = itemsQuery.data ?? NO_ITEMS;

  const invalidate = useCallback(
    (...keys: ReadonlyArray<readonly string[]>) => {
      for (const queryKey of keys) void queryClient.invalidateQueries({ queryKey });
    },
    [queryClient],
  );
  const listsChanged = () => invalidate(queryKeys.exerciseLists);
  const itemsChanged = () => invalidate(queryKeys.exerciseListItems);

  const add = useMutation({ mutationFn: addListRow, onSuccess: listsChanged });
  const rename = useMutation({ mutationFn: renameListRow, onSuccess: listsChanged });
  const remove = useMutation({
    mutationFn: deleteListRows,
    onSuccess: () => invalidate(queryKeys.exerciseLists, queryKeys.exerciseListItems),
  });
  const addMember = useMutation({ mutationFn: addItem, onSuccess: itemsChanged });
  const removeMember = useMutation({ mutationFn: removeItem, onSuccess: itemsChanged });
  const reorderMembers = useMutation({ mutationFn: reorderItems, onSuccess: itemsChanged });
  const reorder = useMutation({ mutationFn: reorderListRows, onSuccess: listsChanged });
  const setLists = useMutation({ mutationFn: setListsOfExercise, onSuccess: itemsChanged });

  const listOptions = useMemo(() => [ALL_EXERCISES_LIST, ...lists], [lists]);
  const membershipsByList = useMemo(() => membershipsFromItems(listItems), [listItems]);
  const listIdsByExercise = useMemo(() => {
    const byExercise = new Map<string, Set<string>>();
    for (const item of listItems) {
      const listIds = byExercise.get(item.exerciseId) ?? new Set<string>();
      listIds.add(item.listId);
      byExercise.set(item.exerciseId, listIds);
    }
    return byExercise;
  }, [listItems]);

  const resolveListId = useCallback(
    (listId: string | null | undefined) => resolveStoredListId(listId, lists),
    [lists],
  );
  const getListName = useCallback(
    (listId: string | null | undefined) => {
      const resolved = resolveStoredListId(listId, lists);
      return listOptions.find((list) => list.id === resolved)?.name ?? ALL_EXERCISES_LIST.name;
    },
    [lists, listOptions],
  );
  const getExercisesForList = useCallback(
    (exercises: readonly Exercise[], listId: string) =>
      exercisesForList(exercises, listId, membershipsByList),
    [membershipsByList],
  );
  const resolveListIdForExercises = useCallback(
    (exercises: readonly Exercise[], listId: string | null | undefined) =>
      resolveListForExercises(exercises, listId, lists, membershipsByList),
    [lists, membershipsByList],
  );
  const isExerciseInList = useCallback(
    (exerciseId: string, listId: string) =>
      listId === ALL_EXERCISES_LIST_ID ||
      (membershipsByList.get(listId)?.includes(exerciseId) ?? false),
    [membershipsByList],
  );

  return {
    lists,
    listItems,
    listOptions,
    membershipsByList,
    listIdsByExercise,
    resolveListId,
    getListName,
    getExercisesForList,
    resolveListIdForExercises,
    isExerciseInList,
    addList: add.mutateAsync,
    renameList: rename.mutateAsync,
    deleteList: remove.mutateAsync,
    addExerciseToList: addMember.mutateAsync,
    removeExerciseFromList: removeMember.mutateAsync,
    reorderExercisesInList: reorderMembers.mutateAsync,
    reorderLists: reorder.mutateAsync,
    setExerciseLists: setLists.mutateAsync,
  };
}

export type ExerciseLists = ReturnType<typeof useExerciseLists>;
