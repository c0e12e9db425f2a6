// The name rules and the id rule of exercises. The chooser and the management screen check a name
// with these before the store does, and learn the id of an exercise they have just created.

export const MAX_EXERCISE_NAME_LENGTH = 100;

/** The seeded exercise a take is filed under when the user skips; no name may produce its id. */
export const OTHER_EXERCISE_ID = "other";

export interface ValidationResult {
  valid: boolean;
  error?: string;
}

// Runs of anything but a-z and 0-9 become one hyphen, and hyphens at the ends stay: ids made
// this way are stored, so the rule must never change ("Squat (deep)" is "squat-deep-").
function slug(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-");
}

export function generateExerciseId(name: string): string {
  return slug(name);
}

export function validateExerciseName(name: string): ValidationResult {
  const trimmed = name.trim();
  if (!trimmed) return { valid: false, error: "Exercise name cannot be empty" };
  if (trimmed.length > MAX_EXERCISE_NAME_LENGTH) {
    return { valid: false, error: "Exercise name too long (max 100 characters)" };
  }
  const id = slug(trimmed);
  if (id === "-") return { valid: false, error: "Exercise name must contain letters or numbers" };
  if (id === OTHER_EXERCISE_ID) {
    return { valid: false, error: 'Exercise name cannot be "other" (reserved)' };
  }
  return { valid: true };
}
