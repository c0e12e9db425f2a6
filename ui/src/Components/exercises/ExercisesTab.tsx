import { Pencil, Trash2 } from "lucide-react";
import type { ExerciseManagement } from "../../hooks/useExerciseManagement";
import type { Exercise } from "../../lib/records";
import { membershipSummary } from "../../utils/exerciseManagement";
import { Button } from "../ui/Button";
import {
  DropdownMenu,
  DropdownMenuCheckboxItem,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../ui/DropdownMenu";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { InlineNameField } from "./InlineNameField";
import { TipButton } from "./TipButton";

function ListsMenu({ exercise, screen }: { exercise: Exercise; screen: ExerciseManagement }) {
  return (
    <DropdownMenu>
      <Tooltip delayDuration={300}>
        <TooltipTrigger asChild>
          <DropdownMenuTrigger asChild>
            <Button type="button" variant="outline" size="sm" className="h-7 px-2 text-xs">
              Lists
            </Button>
          </DropdownMenuTrigger>
        </TooltipTrigger>
        <TooltipContent>Manage lists</TooltipContent>
      </Tooltip>
      <DropdownMenuContent align="end" className="w-56">
        <DropdownMenuLabel>Include in lists</DropdownMenuLabel>
        <DropdownMenuSeparator />
        {screen.lists.length === 0 ? (
          <DropdownMenuItem disabled>No custom lists</DropdownMenuItem>
        ) : (
          screen.lists.map((list) => (
            <DropdownMenuCheckboxItem
              key={list.id}
              checked={screen.isExerciseInList(exercise.id, list.id)}
              // The menu stays open, so several lists can be ticked in a row.
              onSelect={(event) => event.preventDefault()}
              onCheckedChange={(checked) =>
                void screen.setMembership(exercise, list.id, checked === true)
              }
            >
              {list.name}
            </DropdownMenuCheckboxItem>
          ))
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function ExercisesTab({
  screen,
  onRename,
}: {
  screen: ExerciseManagement;
  onRename(exercise: Exercise): void;
}) {
  return (
    <div className="flex flex-col gap-4">
      <h3 className="text-lg font-semibold">Exercises ({screen.exercises.length})</h3>
      <div>
        <InlineNameField
          label="New exercise"
          placeholder="Exercise name"
          onSubmit={screen.createExercise}
        />
      </div>
      {screen.exercises.length === 0 ? (
        <p className="text-sm text-muted-foreground">No exercises yet.</p>
      ) : (
        <ul className="flex flex-col gap-1" aria-label="Exercises">
          {screen.exercises.map((exercise) => (
            <li
              key={exercise.id}
              data-exercise-id={exercise.id}
              className="flex items-center gap-2 rounded-md border px-3 py-1.5"
            >
              <span className="min-w-0 flex-1 truncate text-sm">{exercise.name}</span>
              <span className="hidden text-xs text-muted-foreground md:inline">
                {membershipSummary(screen.listsOf(exercise.id).length)}
              </span>
              <ListsMenu exercise={exercise} screen={screen} />
              <TipButton
                tip="Rename exercise"
                className="size-8"
                onClick={() => onRename(exercise)}
              >
                <Pencil />
              </TipButton>
              <TipButton
                tip="Delete exercise"
                className="size-8 text-destructive"
                onClick={() => void screen.deleteExercise(exercise)}
              >
                <Trash2 />
              </TipButton>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
