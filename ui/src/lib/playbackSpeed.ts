// The speeds a take can be replayed at, in the order the speed controls step through them.

export const PLAYBACK_SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4] as const;

export type PlaybackSpeed = (typeof PLAYBACK_SPEEDS)[number];

export const DEFAULT_PLAYBACK_SPEED: PlaybackSpeed = 1;

export type SpeedDirection = "increase" | "decrease";

/** 0.25 gives "0.25x", 1 gives "1x". */
export function formatPlaybackSpeed(speed: number): string {
  return `${String(speed)}x`;
}

export function isValidPlaybackSpeed(speed: unknown): speed is PlaybackSpeed {
  return (PLAYBACK_SPEEDS as readonly unknown[]).includes(speed);
}

/** The neighbouring speed in `direction`, staying put at either end; 1 for a speed off the list. */
export function getNextPlaybackSpeed(speed: number, direction: SpeedDirection): PlaybackSpeed {
  const index = PLAYBACK_SPEEDS.indexOf(speed as PlaybackSpeed);
  if (index < 0) return DEFAULT_PLAYBACK_SPEED;
  const next = direction === "increase" ? index + 1 : index - 1;
  return PLAYBACK_SPEEDS[Math.min(Math.max(next, 0), PLAYBACK_SPEEDS.length - 1)]!;
}
