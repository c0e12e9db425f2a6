// The exercises and exercise lists: create, rename, delete, membership, order, and the active list
// that the chooser, the live view's overlay and the library follow.
import { useEffect, useState } from "react";
import { useExerciseManagement } from "../../hooks/useExerciseManagement";
import type { SettingsExerciseView } from "../../utils/routeState";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "../ui/Tabs";
import { ExercisesTab } from "./ExercisesTab";
import { ListsTab } from "./ListsTab";
import { RenameDialog, type RenameRequest } from "./RenameDialog";

export type ManagementView = SettingsExerciseView;

export interface ExerciseManagementListProps {
  initialView?: ManagementView;
}

export function ExerciseManagementList({ initialView = "exercises" }: ExerciseManagementListProps) {
  const screen = useExerciseManagement();
  const [view, setView] = useState<ManagementView>(initialView);
  const [rename, setRename] = useState<RenameRequest | null>(null);

  // A link followed while the screen is shown changes the prop.
  useEffect(() => setView(initialView), [initialView]);

  return (
    <>
      <Tabs value={view} onValueChange={(value) => setView(value as ManagementView)}>
        <TabsList className="grid w-[260px] grid-cols-2">
          <TabsTrigger value="exercises">Exercises</TabsTrigger>
          <TabsTrigger value="lists">Lists</TabsTrigger>
        </TabsList>
        <TabsContent value="exercises" className="mt-4">
          <ExercisesTab
            screen={screen}
            onRename={(exercise) =>
              setRename({
                title: "Rename exercise",
                name: exercise.name,
                submit: (newName) => screen.renameExerciseTo(exercise, newName),
              })
            }
          />
        </TabsContent>
        <TabsContent value="lists" className="mt-4">
          <ListsTab
            screen={screen}
            onRename={(list) =>
              setRename({
                title: "Rename list",
                name: list.name,
                submit: (newName) => screen.renameListTo(list, newName),
              })
            }
          />
        </TabsContent>
      </Tabs>
      <RenameDialog request={rename} onClose={() => setRename(null)} />
    </>
  );
}
