-- Add camera setup support for exercises
-- Allows users to create custom camera positions (e.g., "Side Angle", "Front View")
-- and assign them to exercises for efficient batch recording

-- Create camera_setups table
CREATE TABLE IF NOT EXISTS camera_setups (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    color TEXT NOT NULL,
    display_order INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);

-- Add camera_setup_id to exercises (nullable foreign key)
ALTER TABLE exercises ADD COLUMN camera_setup_id TEXT DEFAULT NULL REFERENCES camera_setups(id);

-- Create indexes for camera setup queries
CREATE INDEX IF NOT EXISTS idx_exercises_camera_setup ON exercises(camera_setup_id);
CREATE INDEX IF NOT EXISTS idx_camera_setups_order ON camera_setups(display_order);

-- Insert 3 default camera setups
INSERT INTO camera_setups (id, name, color, display_order, created_at)
VALUES
    ('side-angle', 'Side Angle', 'blue', 0, unixepoch()),
    ('front-view', 'Front View', 'green', 1, unixepoch()),
    ('back-view', 'Back View', 'orange', 2, unixepoch());
