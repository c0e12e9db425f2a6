// The exercise chooser mounted on its own in a running page, with fresh providers, so a test sees
// what it offers from the stored settings and lists alone. It opens once everything is loaded.
// Written without JSX: the bundle for the page is built with React's production runtime.
import { createElement as h } from "react";
import { QueryClientProvider, useQueryClient } from "@tanstack/react-query";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { ExerciseSelectionModal } from "../../src/Components/ExerciseSelectionModal";
import { useExerciseLists } from "../../src/hooks/useExerciseLists";
import { useNativeExercises } from "../../src/hooks/useNativeExercises";
import { createQueryClient, queryKeys } from "../../src/lib/queryClient";
import { SettingsProvider, useSettingsContext } from "../../src/providers/SettingsProvider";

function Chooser() {
  const { exercises, addExercise } = useNativeExercises();
  useExerciseLists();
  const { isLoading } = useSettingsContext();
  const client = useQueryClient();
  const loaded = [queryKeys.exercises, queryKeys.exerciseLists, queryKeys.exerciseListItems].every(
    (queryKey) => client.getQueryState(queryKey)?.status === "success",
  );
  return h(ExerciseSelectionModal, {
    open: loaded && !isLoading,
    onOpenChange: () => {},
    exercises,
    onSelect: () => {},
    addExercise,
  });
}

export function mountChooser(): () => void {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  root.render(
    h(
      QueryClientProvider,
      { client: createQueryClient() },
      h(SettingsProvider, null, h(MemoryRouter, null, h(Chooser))),
    ),
  );
  return () => {
    root.unmount();
    host.remove();
  };
}
