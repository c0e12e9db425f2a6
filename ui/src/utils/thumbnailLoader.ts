import { convertFileSrc } from "../lib/nativeBridge";
import { invoke } from "../lib/nativeInvoke";
import { base64ToBlob, thumbnailMediaType } from "../lib/blobUtils";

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

// A thumbnail's file never changes under its name (the take id), so its address is asked for
// once per run and the browser's own cache serves the picture afterwards.
const assetUrls = new Map<string, string>();

/**
 * The asset-protocol address of the stored thumbnail, for an image element to load directly:
 * no base64 through the command channel and no object URL to manage. Null when the file cannot
 * be located.
 */
export async function thumbnailAssetUrl(filename: string | null | undefined): Promise<string | null> {
  if (!filename) return null;
  const known = assetUrls.get(filename);
  if (known) return known;
  try {
    const path = await invoke<string>("get_thumbnail_path", { filename });
    if (!path) return null;
    const url = convertFileSrc(path);
    assetUrls.set(filename, url);
    return url;
  } catch (error) {
    console.error("[THUMBNAIL] ❌ Failed to load thumbnail:", error);
    return null;
  }
}
