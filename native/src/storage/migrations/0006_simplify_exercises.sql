-- Simplify exercise system: replace 5 categories with binary active/inactive,
-- remove schedules, remove camera setup associations, remove starred from videos.

-- 1. Rebuild exercises table with simplified schema
CREATE TABLE exercises_new (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    is_active INTEGER NOT NULL DEFAULT 1,
    display_order INTEGER NOT NULL DEFAULT 0,
    last_used INTEGER,
    use_count INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);

-- Migrate data: archived → inactive, everything else → active
-- Use category_order as initial display_order
INSERT INTO exercises_new (id, name, is_active, display_order, last_used, use_count, created_at)
SELECT id, name,
    CASE WHEN category_id = 'archived' THEN 0 ELSE 1 END,
    COALESCE(category_order, 0),
    last_used, use_count, created_at
FROM exercises;

-- Drop old exercises table and rename new one
DROP TABLE exercises;
ALTER TABLE exercises_new RENAME TO exercises;

-- Create indexes for new schema
CREATE INDEX IF NOT EXISTS idx_exercises_active ON exercises(is_active);
CREATE INDEX IF NOT EXISTS idx_exercises_display_order ON exercises(display_order);
CREATE INDEX IF NOT EXISTS idx_exercises_last_used ON exercises(last_used DESC);

-- 2. Rebuild videos table without starred column
CREATE TABLE videos_new (
    id TEXT PRIMARY KEY NOT NULL,
    filename TEXT NOT NULL,
    exercise_id TEXT,
    timestamp INTEGER NOT NULL,
    duration REAL NOT NULL,
    thumbnail TEXT,
    trim_start REAL,
    trim_end REAL,
    comment TEXT,
    marked_for_export INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);

INSERT INTO videos_new (id, filename, exercise_id, timestamp, duration, thumbnail, trim_start, trim_end, comment, marked_for_export, created_at)
SELECT id, filename, exercise_id, timestamp, duration, thumbnail, trim_start, trim_end, comment, marked_for_export, created_at
FROM videos;

DROP TABLE videos;
ALTER TABLE videos_new RENAME TO videos;

-- Recreate video indexes
CREATE INDEX IF NOT EXISTS idx_videos_exercise_id ON videos(exercise_id);
CREATE INDEX IF NOT EXISTS idx_videos_timestamp ON videos(timestamp DESC);

-- 3. Drop camera_setups table
DROP TABLE IF EXISTS camera_setups;
