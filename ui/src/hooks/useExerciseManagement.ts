// The operations of the exercise management screen: each awaits the stores and tells the user how
// it went in a toast. The screen keeps no data of its own; only the list it shows is its state.
import { useCallback, useMemo, useState } from "react";
import { toast } from "sonner";
import { captureEvent } from "../lib/analytics";
import { confirmDialog } from "../lib/dialogs";
import { errorText } from "../lib/nativeBridge";
import type { Exercise, ExerciseList } from "../lib/records";
import { useSettingsContext } from "../providers/SettingsProvider";
import { ALL_EXERCISES_LIST_ID } from "../utils/exerciseLists";
import {
  effectiveActiveListId,
  effectiveSelectedListId,
  exerciseNamed,
  orderAfterDrop,
  quoted,
  searchMatches,
} from "../utils/exerciseManagement";
import { generateExerciseId, validateExerciseName } from "../utils/exerciseValidation";
import { useExerciseLists } from "./useExerciseLists";
import { useActiveExercises, useNativeExercises } from "./useNativeExercises";

const DELETE_CONFIRMATION = { kind: "warning", okLabel: "Delete", cancelLabel: "Cancel" } as const;

/** Runs one store operation; a failure becomes an error toast. True when it succeeded. */
async function attempt(operation: () => Promise<unknown>): Promise<boolean> {
  try {
    await operation();
    return true;
  } catch (error) {
    toast.error(errorText(error));
    return false;
  }
}

// The chooser and the overlay follow the active list, so a setting that did not land must not be
// announced as if it had.
async function wroteSetting(written: Promise<boolean>, failure: string): Promise<boolean> {
  if (await written) return true;
  toast.error(failure);
  return false;
}

/** True when the user confirmed; a dialog that could not be shown counts as declined. */
async function confirmed(message: string): Promise<boolean> {
  try {
    return await confirmDialog(message, DELETE_CONFIRMATION);
  } catch (error) {
    toast.error(errorText(error));
    return false;
  }
}

// The store checks the same rules, but a refusal from it comes only after its retry.
function acceptableExerciseName(name: string): boolean {
  const checked = validateExerciseName(name);
  if (!checked.valid) toast.error(checked.error ?? "Invalid exercise name");
  return checked.valid;
}

const exerciseCreated = () => captureEvent("exercise_created", { source: "settings" });

export function useExerciseManagement() {
  const exerciseStore = useNativeExercises();
  const listStore = useExerciseLists();
  const { settings, updateSetting } = useSettingsContext();
  const [selectedListId, setSelectedListId] = useState<string>(
    () => settings.activeListId ?? ALL_EXERCISES_LIST_ID,
  );

  const exercises = useActiveExercises(exerciseStore.exercises);
  const { lists, getExercisesForList, isExerciseInList, listIdsByExercise } = listStore;
  const selectedId = effectiveSelectedListId(selectedListId, settings.activeListId, lists);
  const activeId = effectiveActiveListId(settings.activeListId, lists);
  const selectedList = lists.find((list) => list.id === selectedId) ?? null;
  const members = useMemo(
    () => (selectedList ? getExercisesForList(exercises, selectedList.id) : []),
    [selectedList, getExercisesForList, exercises],
  );
  const candidates = useMemo(
    () => exercises.filter((exercise) => !isExerciseInList(exercise.id, selectedId)),
    [exercises, isExerciseInList, selectedId],
  );
  const countOf = useCallback(
    (listId: string) => getExercisesForList(exercises, listId).length,
    [getExercisesForList, exercises],
  );
  const listsOf = useCallback(
    (exerciseId: string) => [...(listIdsByExercise.get(exerciseId) ?? [])],
    [listIdsByExercise],
  );

  const { addExercise, renameExercise, removeExercise } = exerciseStore;
  const {
    addList,
    renameList,
    deleteList,
    addExerciseToList,
    removeExerciseFromList,
    reorderExercisesInList,
    reorderLists,
    setExerciseLists,
  } = listStore;

  const createExercise = async (text: string): Promise<boolean> => {
    const name = text.trim();
    if (!name || !acceptableExerciseName(name)) return false;
    if (!(await attempt(() => addExercise(name)))) return false;
    toast.success(`Added ${quoted(name)}`);
    exerciseCreated();
    return true;
  };

  /** True when the rename dialog may close: renamed, or nothing to do. */
  const renameExerciseTo = async (exercise: Exercise, text: string): Promise<boolean> => {
    const name = text.trim();
    if (!name || name === exercise.name) return true;
    if (!acceptableExerciseName(name)) return false;
    if (!(await attempt(() => renameExercise(exercise.id, name)))) return false;
    toast.success(`Renamed to ${quoted(name)}`);
    return true;
  };

  const deleteExercise = async (exercise: Exercise): Promise<void> => {
    const message =
      `Delete ${quoted(exercise.name)} everywhere? ` +
      "Existing videos will keep their reference.";
    if (!(await confirmed(message))) return;
    if (await attempt(() => removeExercise(exercise.id))) {
      toast.success(`Deleted ${quoted(exercise.name)}`);
    }
  };

  const setMembership = async (exercise: Exercise, listId: string, member: boolean) => {
    const others = listsOf(exercise.id).filter((id) => id !== listId);
    await attempt(() =>
      setExerciseLists({ exerciseId: exercise.id, listIds: member ? [...others, listId] : others }),
    );
  };

  const createList = async (text: string): Promise<boolean> => {
    const name = text.trim();
    if (!name) return false;
    let listId = "";
    if (!(await attempt(async () => (listId = await addList(name))))) return false;
    setSelectedListId(listId);
    toast.success(`Added list ${quoted(name)}`);
    return true;
  };

  const renameListTo = async (list: ExerciseList, text: string): Promise<boolean> => {
    const name = text.trim();
    if (!name || name === list.name) return true;
    if (!(await attempt(() => renameList({ listId: list.id, newName: name })))) return false;
    toast.success(`Renamed list to ${quoted(name)}`);
    return true;
  };

  const removeList = async (list: ExerciseList): Promise<void> => {
    if (!(await confirmed(`Delete list ${quoted(list.name)}?`))) return;
    const wasSelected = list.id === selectedId;
    const wasActive = list.id === activeId;
    if (!(await attempt(() => deleteList(list.id)))) return;
    if (wasSelected) setSelectedListId(ALL_EXERCISES_LIST_ID);
    toast.success(`Deleted list ${quoted(list.name)}`);
    // Through the application-wide settings, so the chooser, the overlay and the library drop it
    // too; a list made later under the same name (and so the same id) must not become active.
    if (wasActive) {
      await wroteSetting(updateSetting("activeListId", null), "Could not clear the active list");
    }
  };

  const makeActive = async (listId: string): Promise<void> => {
    const name = lists.find((list) => list.id === listId)?.name;
    const written = updateSetting("activeListId", listId);
    if (!(await wroteSetting(written, "Could not set the active list"))) return;
    toast.success(`Active list set to ${quoted(name ?? "selected list")}`);
  };

  /** True when the search field may close. */
  const searchAdd = async (text: string): Promise<boolean> => {
    const wanted = text.trim();
    if (!wanted || !selectedList) return false;
    const listId = selectedList.id;
    const existing = exerciseNamed(exercises, wanted);
    if (existing) {
      if (isExerciseInList(existing.id, listId)) {
        toast.info(`${quoted(existing.name)} is already in this list`);
        return false;
      }
      if (!(await attempt(() => addExerciseToList({ listId, exerciseId: existing.id })))) {
        return false;
      }
      toast.success(`Added ${quoted(existing.name)}`);
      return true;
    }
    if (!acceptableExerciseName(wanted)) return false;
    if (!(await attempt(() => addExercise(wanted)))) return false;
    exerciseCreated();
    // A failure here leaves the new exercise outside the list; the same text entered again then
    // finds it by name and adds it.
    const exerciseId = generateExerciseId(wanted);
    if (!(await attempt(() => addExerciseToList({ listId, exerciseId })))) return false;
    toast.success(`Created and added ${quoted(wanted)}`);
    return true;
  };

  const addMatch = async (exercise: Exercise): Promise<boolean> => {
    if (!selectedList) return false;
    const listId = selectedList.id;
    return attempt(() => addExerciseToList({ listId, exerciseId: exercise.id }));
  };

  const removeMember = async (exercise: Exercise): Promise<void> => {
    if (!selectedList) return;
    const listId = selectedList.id;
    await attempt(() => removeExerciseFromList({ listId, exerciseId: exercise.id }));
  };

  const dropList = async (draggedId: string, targetId: string | null): Promise<void> => {
    const order = orderAfterDrop(
      lists.map((list) => list.id),
      draggedId,
      targetId,
    );
    if (order) await attempt(() => reorderLists(order));
  };

  const dropMember = async (draggedId: string, targetId: string | null): Promise<void> => {
    if (!selectedList) return;
    const listId = selectedList.id;
    const order = orderAfterDrop(
      members.map((exercise) => exercise.id),
      draggedId,
      targetId,
    );
    if (order) await attempt(() => reorderExercisesInList({ listId, orderedExerciseIds: order }));
  };

  return {
    exercises,
    lists,
    selectedList,
    activeListId: activeId,
    members,
    candidates,
    countOf,
    listsOf,
    isExerciseInList,
    selectList: setSelectedListId,
    createExercise,
    renameExerciseTo,
    deleteExercise,
    setMembership,
    createList,
    renameListTo,
    removeList,
    makeActive,
    searchAdd,
    addMatch,
    removeMember,
    dropList,
    dropMember,
    matchesFor: (text: string) => searchMatches(candidates, text),
  };
}

export type ExerciseManagement = ReturnType<typeof useExerciseManagement>;
