import { Pencil, Star, Trash2, X } from "lucide-react";
import type { ExerciseManagement } from "../../hooks/useExerciseManagement";
import type { ExerciseList } from "../../lib/records";
import { cn } from "../../lib/utils";
import { Button } from "../ui/Button";
import { InlineNameField } from "./InlineNameField";
import { SortableRow, SortableRows } from "./SortableRows";
import { TipButton } from "./TipButton";

function ListRow({
  list,
  screen,
  onRename,
}: {
  list: ExerciseList;
  screen: ExerciseManagement;
  onRename(list: ExerciseList): void;
}) {
  const active = list.id === screen.activeListId;
  const selected = list.id === screen.selectedList?.id;
  return (
    <SortableRow
      id={list.id}
      handleTip="Drag to reorder lists"
      className={cn(selected && "border-primary/40 bg-accent")}
    >
      <button
        type="button"
        aria-current={selected || undefined}
        onClick={() => screen.selectList(list.id)}
        className="min-w-0 flex-1 cursor-pointer truncate text-left text-sm font-medium"
      >
        {list.name}
      </button>
      {/* Rows without the pill keep its width, so the counts line up. */}
      <span className="flex w-[58px] shrink-0 justify-center">
        {active && (
          <span
            className={cn(
              "rounded-full bg-yellow-400/20 px-2 py-0.5 text-xs font-medium",
              "text-yellow-600 dark:text-yellow-400",
            )}
          >
            Active
          </span>
        )}
      </span>
      <span
        className="w-6 shrink-0 text-right text-xs text-muted-foreground"
        data-testid="list-count"
      >
        {screen.countOf(list.id)}
      </span>
      <TipButton
        tip={active ? "Active list" : "Set as active list"}
        aria-pressed={active}
        className="size-8"
        onClick={() => void screen.makeActive(list.id)}
      >
        <Star
          className={active ? "fill-yellow-400 text-yellow-400" : "text-muted-foreground/40"}
        />
      </TipButton>
      <TipButton tip="Rename list" className="size-8" onClick={() => onRename(list)}>
        <Pencil />
      </TipButton>
      <TipButton
        tip="Delete list"
        className="size-8 text-destructive"
        onClick={() => void screen.removeList(list)}
      >
        <Trash2 />
      </TipButton>
    </SortableRow>
  );
}

function Members({ screen }: { screen: ExerciseManagement }) {
  const list = screen.selectedList;
  if (!list) {
    return (
      <p className="text-sm text-muted-foreground">Select a custom list to edit membership.</p>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      <div>
        <InlineNameField
          // A new field for each list: text typed for one list is not added to another.
          key={list.id}
          label="Add existing"
          placeholder="Type exercise name..."
          cancelable
          onSubmit={screen.searchAdd}
          below={(text, close) => {
            const matches = text.trim() ? screen.matchesFor(text) : [];
            if (matches.length === 0) return null;
            return (
              <div className="flex flex-wrap items-center gap-1.5">
                <span className="text-xs text-muted-foreground">Matches</span>
                {matches.map((exercise) => (
                  <Button
                    key={exercise.id}
                    type="button"
                    variant="secondary"
                    size="sm"
                    className="h-7 px-2 text-xs"
                    onClick={() => void screen.addMatch(exercise).then((added) => added && close())}
                  >
                    {exercise.name}
                  </Button>
                ))}
              </div>
            );
          }}
        />
      </div>
      {screen.members.length === 0 ? (
        <p className="text-sm text-muted-foreground">No exercises in this list yet.</p>
      ) : (
        <SortableRows
          ids={screen.members.map((exercise) => exercise.id)}
          onDrop={screen.dropMember}
        >
          {screen.members.map((exercise) => (
            <SortableRow key={exercise.id} id={exercise.id} handleTip="Drag to reorder">
              <span className="min-w-0 flex-1 truncate text-sm">{exercise.name}</span>
              <TipButton
                tip="Remove from this list"
                className="size-8"
                onClick={() => void screen.removeMember(exercise)}
              >
                <X />
              </TipButton>
            </SortableRow>
          ))}
        </SortableRows>
      )}
    </div>
  );
}

export function ListsTab({
  screen,
  onRename,
}: {
  screen: ExerciseManagement;
  onRename(list: ExerciseList): void;
}) {
  return (
    <div className="flex flex-col gap-6 md:flex-row">
      <section className="flex min-w-0 flex-1 flex-col gap-3" aria-label="Lists">
        <h3 className="text-lg font-semibold">Lists</h3>
        {screen.lists.length > 0 && (
          <SortableRows ids={screen.lists.map((list) => list.id)} onDrop={screen.dropList}>
            {screen.lists.map((list) => (
              <ListRow key={list.id} list={list} screen={screen} onRename={onRename} />
            ))}
          </SortableRows>
        )}
        <div>
          <InlineNameField
            label="New list..."
            placeholder="List name"
            onSubmit={screen.createList}
          />
        </div>
      </section>
      <section className="flex min-w-0 flex-1 flex-col gap-3" aria-label="Members">
        <h3 className="text-lg font-semibold">
          Exercises in {screen.selectedList?.name ?? "Selected List"}
        </h3>
        <Members screen={screen} />
      </section>
    </div>
  );
}
