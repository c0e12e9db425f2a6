export type ExerciseManagementView = "exercises" | "lists";

export interface ExerciseManagementListProps {
  initialView?: ExerciseManagementView;
}

// Placeholder until the management screen lands; the settings page already hosts it.
export function ExerciseManagementList(_props: ExerciseManagementListProps) {
  return null;
}
