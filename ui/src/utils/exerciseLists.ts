// The rules of exercise lists: names, ids, and which exercises a screen shows for a list. The
// virtual list "All Exercises" stands for every exercise and is never stored.
import type { Exercise, ExerciseList, ExerciseListItem } from "../lib/records";

export const ALL_EXERCISES_LIST_ID = "__all__";
export const MAX_LIST_NAME_LENGTH = 100;

export const ALL_EXERCISES_LIST: ExerciseList = {
  id: ALL_EXERCISES_LIST_ID,
  name: "All Exercises",
  displayOrder: -1,
  createdAt: null,
};

/** The trimmed name, or the reason it cannot be a list's name. */
export function checkListName(name: string): { name: string } | { error: string } {
  const trimmed = name.trim();
  if (!trimmed) return { error: "List name cannot be empty" };
  if (trimmed.length > MAX_LIST_NAME_LENGTH) {
    return { error: `List name too long (max ${MAX_LIST_NAME_LENGTH} characters)` };
  }
  return { name: trimmed };
}

// Not the exercise id rule: other characters vanish instead of becoming hyphens, and hyphens at
// the ends go. Ids are stored, so the rule must never change.
export function generateExerciseListId(name: string): string {
  return name
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9\s-]/g, "")
    .replace(/[\s-]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

/** Each list's exercise ids, in the list's order (the items come in that order). */
export function membershipsFromItems(items: readonly ExerciseListItem[]): Map<string, string[]> {
  const byList = new Map<string, string[]>();
  for (const item of items) {
    const members = byList.get(item.listId);
    if (members) members.push(item.exerciseId);
    else byList.set(item.listId, [item.exerciseId]);
  }
  return byList;
}

/**
 * The given exercises that belong to the list, in the list's order. A member that was not given
 * (deleted, or left out by the caller like "other") is skipped.
 */
export function exercisesForList(
  exercises: readonly Exercise[],
  listId: string,
  memberships: ReadonlyMap<string, readonly string[]>,
): Exercise[] {
  if (listId === ALL_EXERCISES_LIST_ID) return [...exercises];
  const members = memberships.get(listId);
  if (!members || members.length === 0) return [];
  const position = new Map(members.map((id, index) => [id, index]));
  return exercises
    .filter((exercise) => position.has(exercise.id))
    .sort((a, b) => position.get(a.id)! - position.get(b.id)!);
}

/** The list id itself when it names a list, else "__all__". */
export function resolveStoredListId(
  listId: string | null | undefined,
  lists: readonly ExerciseList[],
): string {
  if (!listId || listId === ALL_EXERCISES_LIST_ID) return ALL_EXERCISES_LIST_ID;
  return lists.some((list) => list.id === listId) ? listId : ALL_EXERCISES_LIST_ID;
}

/**
 * The list a screen follows for `listId` (normally the active list): "__all__" when it is unset,
 * names no list, or holds none of the given exercises.
 */
export function resolveListForExercises(
  exercises: readonly Exercise[],
  listId: string | null | undefined,
  lists: readonly ExerciseList[],
  memberships: ReadonlyMap<string, readonly string[]>,
): string {
  const resolved = resolveStoredListId(listId, lists);
  if (resolved === ALL_EXERCISES_LIST_ID) return resolved;
  return exercisesForList(exercises, resolved, memberships).length > 0
    ? resolved
    : ALL_EXERCISES_LIST_ID;
}
