import type { Video } from "../../src/lib/records";

/** A take as the video store hands it out: unmarked, untrimmed, uncommented unless told. */
export function videoRecord(id: string, changes: Partial<Video> = {}): Video {
  return {
    id,
    filename: `${id}.webm`,
    exerciseId: null,
    timestamp: Date.UTC(2026, 2, 16, 10),
    duration: 5,
    thumbnail: null,
    thumbnailFilename: null,
    thumbnailDataUrl: null,
    trimStart: null,
    trimEnd: null,
    comment: null,
    bookmarkedForPhysio: false,
    markedForExport: false,
    createdAt: null,
    ...changes,
  };
}
