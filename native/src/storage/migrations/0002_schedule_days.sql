-- Add schedule support to exercises
-- Allows exercises to have a recurring schedule (e.g., "every 5 days")
-- schedule_days: NULL = no schedule, 1-999 = every X days

ALTER TABLE exercises ADD COLUMN schedule_days INTEGER DEFAULT NULL;

-- Index for filtering exercises with schedules
CREATE INDEX IF NOT EXISTS idx_exercises_schedule ON exercises(schedule_days) WHERE schedule_days IS NOT NULL;
