-- Initial schema for Mendora
-- Videos table stores metadata (actual .webm files stay in filesystem)
CREATE TABLE IF NOT EXISTS videos (
    id TEXT PRIMARY KEY NOT NULL,
    filename TEXT NOT NULL,
    exercise_id TEXT,
    timestamp INTEGER NOT NULL,
    duration REAL NOT NULL,
    starred INTEGER NOT NULL DEFAULT 0,
    thumbnail TEXT,
    trim_start REAL,
    trim_end REAL,
    comment TEXT,
    marked_for_export INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);

-- Indexes for common queries
CREATE INDEX IF NOT EXISTS idx_videos_exercise_id ON videos(exercise_id);
CREATE INDEX IF NOT EXISTS idx_videos_timestamp ON videos(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_videos_starred ON videos(starred) WHERE starred = 1;

-- Exercises table
-- Categories are hard-coded constants (attempt-these, need-recording, keep-practicing, archived)
CREATE TABLE IF NOT EXISTS exercises (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL UNIQUE,
    last_used INTEGER,
    use_count INTEGER NOT NULL DEFAULT 0,
    category_id TEXT,
    category_order INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now'))
);

-- Indexes for exercises
CREATE INDEX IF NOT EXISTS idx_exercises_category_id ON exercises(category_id);
CREATE INDEX IF NOT EXISTS idx_exercises_category_order ON exercises(category_id, category_order);
CREATE INDEX IF NOT EXISTS idx_exercises_last_used ON exercises(last_used DESC);

-- Insert default "other" exercise (only if it doesn't exist)
INSERT OR IGNORE INTO exercises (id, name, category_id, category_order) VALUES
    ('other', 'Other', NULL, 0);
