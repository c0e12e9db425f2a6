// The readers of the table `videos`. Only the video store calls them.
import { thumbnailMediaType } from "./blobUtils";
import { getDb } from "./db";
import { invoke } from "./nativeInvoke";
import type { DbVideo, Video } from "./records";
import { transformVideoFromDb } from "./transforms";

function toVideos(rows: DbVideo[]): Video[] {
  return rows.map((row) => transformVideoFromDb(row)).filter((video) => video !== null);
}

/** Every take, newest first. */
export async function fetchVideos(): Promise<Video[]> {
  const db = await getDb();
  return toVideos(await db.select<DbVideo>("SELECT * FROM videos ORDER BY timestamp DESC"));
}

/** One take read straight from the table, or null when it has no row. */
export async function fetchVideo(id: string): Promise<Video | null> {
  const db = await getDb();
  const rows = await db.select<DbVideo>("SELECT * FROM videos WHERE id = ?", [id]);
  return transformVideoFromDb(rows[0] ?? null);
}

/**
 * The takes marked for export, newest first, each with its thumbnail as a data URL. A thumbnail
 * that cannot be read leaves that take without one; it is no reason to fail the list.
 */
export async function fetchMarkedVideos(): Promise<Video[]> {
  const db = await getDb();
  const videos = toVideos(
    await db.select<DbVideo>(
      "SELECT * FROM videos WHERE marked_for_export = 1 ORDER BY timestamp DESC",
    ),
  );
  return Promise.all(
    videos.map(async (video) => {
      if (!video.thumbnail) return video;
      try {
        const base64 = await invoke<string>("get_thumbnail_file", { filename: video.thumbnail });
        return {
          ...video,
          thumbnailDataUrl: `data:${thumbnailMediaType(video.thumbnail)};base64,${base64}`,
        };
      } catch {
        return video;
      }
    }),
  );
}
