import { invoke } from "../lib/nativeInvoke";
import { base64ToBlob, thumbnailMediaType } from "./blobUtils";

/**
 * An object URL of the stored thumbnail's image, or null when there is none or it cannot be
 * read. The caller owns the URL and revokes it.
 */
export async function loadThumbnailFromFile(
  filename: string | null | undefined,
): Promise<string | null> {
  if (!filename) return null;
  try {
    const base64 = await invoke<string>("get_thumbnail_file", { filename });
    if (!base64) {
      console.warn("[THUMBNAIL] ⚠️  get_thumbnail_file returned empty result");
      return null;
    }
    return URL.createObjectURL(base64ToBlob(base64, thumbnailMediaType(filename)));
  } catch (error) {
    console.error("[THUMBNAIL] ❌ Failed to load thumbnail:", error);
    return null;
  }
}
