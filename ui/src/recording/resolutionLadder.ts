// The recording sizes the encoder engine can record at, largest first, with the bit rate each
// gets unless the user set one. "auto" walks down this list until the encoder keeps up.
import type { RecordingResolution } from "../lib/appSettings";

export type RungName = Exclude<RecordingResolution, "auto">;

export interface ResolutionRung {
  name: RungName;
  width: number;
  height: number;
  /** Bits per second at 60 fps. */
  bitrate60: number;
  /** Bits per second at any other frame rate. */
  bitrate30: number;
}

export const RESOLUTION_LADDER: readonly ResolutionRung[] = [
  { name: "1080p", width: 1920, height: 1080, bitrate30: 5_000_000, bitrate60: 10_000_000 },
  { name: "720p", width: 1280, height: 720, bitrate30: 3_000_000, bitrate60: 6_000_000 },
  { name: "540p", width: 960, height: 540, bitrate30: 2_000_000, bitrate60: 4_000_000 },
  { name: "360p", width: 640, height: 360, bitrate30: 1_200_000, bitrate60: 2_400_000 },
  // 426, not 427: encoders want an even width, and 16:9 of 240 is 426.67.
  { name: "240p", width: 426, height: 240, bitrate30: 700_000, bitrate60: 1_400_000 },
];

export function rungFor(name: string): ResolutionRung | undefined {
  return RESOLUTION_LADDER.find((rung) => rung.name === name);
}

export function bitrateFor(rung: ResolutionRung, fps: number): number {
  return fps === 60 ? rung.bitrate60 : rung.bitrate30;
}
