-- Add bookmark flag for in-person physio review workflow.
ALTER TABLE videos
ADD COLUMN bookmarked_for_physio INTEGER NOT NULL DEFAULT 0;

CREATE INDEX IF NOT EXISTS idx_videos_bookmarked_for_physio
ON videos(bookmarked_for_physio)
WHERE bookmarked_for_physio = 1;
