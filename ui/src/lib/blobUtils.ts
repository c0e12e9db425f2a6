// Recordings and thumbnails cross the command boundary as base64 text.

/** The base64 text of the blob's bytes. */
export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result !== "string") {
        reject(new Error("Unexpected FileReader result type"));
        return;
      }
      // "data:<type>;base64,<text>": an empty blob leaves nothing after the comma.
      const comma = reader.result.indexOf(",");
      const base64 = comma >= 0 ? reader.result.slice(comma + 1) : "";
      if (!base64) {
        reject(new Error("Failed to extract base64 from data URL"));
        return;
      }
      resolve(base64);
    };
    reader.onerror = () => reject(reader.error ?? new Error("Failed to read blob"));
    reader.readAsDataURL(blob);
  });
}

export function base64ToBlob(base64: string, mediaType: string): Blob {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: mediaType });
}

/** "image/webp" for a ".webp" name, else "image/jpeg": the two kinds a thumbnail is stored as. */
export function thumbnailMediaType(filename: string): string {
  return filename.toLowerCase().endsWith(".webp") ? "image/webp" : "image/jpeg";
}
