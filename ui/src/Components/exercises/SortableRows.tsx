// Rows the user reorders by dragging their handle. A drag starts only once the pointer has moved
// 6 px with the button held, so a click on a handle moves nothing; the drop target is the row
// whose centre is nearest. The rows show the stores' order: a drop is handed on, not drawn.
import type { ReactNode } from "react";
import {
  closestCenter,
  DndContext,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { GripVertical } from "lucide-react";
import { cn } from "../../lib/utils";
import { TipButton } from "./TipButton";

export const DRAG_START_DISTANCE_PX = 6;

export function SortableRows({
  ids,
  onDrop,
  children,
}: {
  ids: readonly string[];
  onDrop(draggedId: string, targetId: string | null): void;
  children: ReactNode;
}) {
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: DRAG_START_DISTANCE_PX } }),
  );
  const dropped = ({ active, over }: DragEndEvent) =>
    onDrop(String(active.id), over ? String(over.id) : null);
  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={dropped}>
      <SortableContext items={[...ids]} strategy={verticalListSortingStrategy}>
        <ul className="flex flex-col gap-1">{children}</ul>
      </SortableContext>
    </DndContext>
  );
}

export function SortableRow({
  id,
  handleTip,
  className,
  children,
}: {
  id: string;
  handleTip: string;
  className?: string;
  children: ReactNode;
}) {
  const sortable = useSortable({ id });
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition } =
    sortable;
  return (
    <li
      ref={setNodeRef}
      data-row-id={id}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      className={cn(
        "flex items-center gap-2 rounded-md border px-2 py-1.5",
        sortable.isDragging && "relative z-10 opacity-50",
        className,
      )}
    >
      <TipButton
        tip={handleTip}
        ref={setActivatorNodeRef}
        className="size-7 cursor-grab touch-none active:cursor-grabbing"
        {...attributes}
        {...listeners}
        // The sortable's own description would replace the tooltip as the handle's name.
        aria-describedby={undefined}
      >
        <GripVertical />
      </TipButton>
      {children}
    </li>
  );
}
