// What the exercise management screen derives from the stores: which list it shows, which is
// active, the texts of its rows, the search matches and the order after a drop.
import { arrayMove } from "@dnd-kit/sortable";
import type { Exercise, ExerciseList } from "../lib/records";
import { ALL_EXERCISES_LIST_ID } from "./exerciseLists";

export const MAX_SEARCH_MATCHES = 8;

/** A name between double quotes, as every message of the screen writes it. */
export const quoted = (name: string) => `"${name}"`;

const isStored = (listId: string | null | undefined, lists: readonly ExerciseList[]) =>
  !!listId && lists.some((list) => list.id === listId);

/**
 * The list whose members the lists view shows: the chosen one while it exists, else the active
 * list, else the first list; "__all__" only when there is no list at all.
 */
export function effectiveSelectedListId(
  selectedListId: string,
  activeListId: string | null | undefined,
  lists: readonly ExerciseList[],
): string {
  if (lists.length === 0) return ALL_EXERCISES_LIST_ID;
  if (isStored(selectedListId, lists)) return selectedListId;
  if (isStored(activeListId, lists)) return activeListId!;
  return lists[0]!.id;
}

/** The active list when the setting names a stored list, else null (All Exercises). */
export function effectiveActiveListId(
  activeListId: string | null | undefined,
  lists: readonly ExerciseList[],
): string | null {
  return isStored(activeListId, lists) ? activeListId! : null;
}

/** "No lists", "1 list", "3 lists". */
export function membershipSummary(count: number): string {
  if (count === 0) return "No lists";
  return `${count} ${count === 1 ? "list" : "lists"}`;
}

/** The candidates whose name holds the trimmed text, ignoring case, in their order. */
export function searchMatches(candidates: readonly Exercise[], text: string): Exercise[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [];
  return candidates
    .filter((exercise) => exercise.name.toLowerCase().includes(needle))
    .slice(0, MAX_SEARCH_MATCHES);
}

/** The exercise whose name is the text, ignoring case and the blanks around the text. */
export function exerciseNamed(exercises: readonly Exercise[], text: string): Exercise | undefined {
  const wanted = text.trim().toLowerCase();
  return exercises.find((exercise) => exercise.name.toLowerCase() === wanted);
}

/**
 * The ids after the dragged one was dropped on another row: moved from its place to the
 * target's. Null when the drop changes nothing (on itself, outside, or an id not in the rows).
 */
export function orderAfterDrop(
  ids: readonly string[],
  draggedId: string,
  targetId: string | null | undefined,
): string[] | null {
  if (!targetId || targetId === draggedId) return null;
  const from = ids.indexOf(draggedId);
  const to = ids.indexOf(targetId);
  if (from < 0 || to < 0) return null;
  return arrayMove([...ids], from, to);
}
