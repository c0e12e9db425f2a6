-- Add reusable exercise lists and many-to-many exercise membership.
-- This powers list filtering in live overlay and exercise selection flows.

CREATE TABLE IF NOT EXISTS exercise_lists (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    display_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);

CREATE INDEX IF NOT EXISTS idx_exercise_lists_display_order
ON exercise_lists(display_order);

CREATE TABLE IF NOT EXISTS exercise_list_items (
    list_id TEXT NOT NULL,
    exercise_id TEXT NOT NULL,
    display_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
    PRIMARY KEY (list_id, exercise_id)
);

CREATE INDEX IF NOT EXISTS idx_exercise_list_items_list_order
ON exercise_list_items(list_id, display_order);

CREATE INDEX IF NOT EXISTS idx_exercise_list_items_exercise
ON exercise_list_items(exercise_id);
