import { useCallback, useEffect, useState, type ImgHTMLAttributes } from "react";
import { NO_CAPTURE_CLASS } from "../lib/analytics";
import type { Video } from "../lib/records";
import { cn } from "../lib/utils";
import { thumbnailAssetUrl } from "../utils/thumbnailLoader";
import { Skeleton } from "./ui/Skeleton";

/** Cards read their thumbnail this long after they appear, so a fast scroll reads few. */
export const THUMBNAIL_LOAD_DELAY_MS = 50;

const LOADABLE = /\.jpe?g$/i;

export interface VideoThumbnailProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src"> {
  video: Pick<Video, "thumbnail" | "thumbnailFilename">;
  alt?: string;
  className?: string;
}

type Shown = { state: "waiting" } | { state: "loaded"; url: string } | { state: "failed" };

function useThumbnail(filename: string | null): [Shown, () => void] {
  const loadable = filename !== null && LOADABLE.test(filename);
  const [shown, setShown] = useState<{ filename: string | null; value: Shown }>({
    filename,
    value: { state: loadable ? "waiting" : "failed" },
  });

  // Nothing is set when the name changes: the check at the end already shows the new name's
  // first state, and a card of the library grid gets a new name on every filter change.
  useEffect(() => {
    if (!loadable) return;
    let live = true;
    const timer = setTimeout(() => {
      void thumbnailAssetUrl(filename).then((url) => {
        if (!live) return;
        setShown({ filename, value: url ? { state: "loaded", url } : { state: "failed" } });
      });
    }, THUMBNAIL_LOAD_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [filename, loadable]);

  const failed = useCallback(() => setShown({ filename, value: { state: "failed" } }), [filename]);
  // Until the new name has been read, the old name's picture must not show.
  if (shown.filename !== filename) return [{ state: loadable ? "waiting" : "failed" }, failed];
  return [shown.value, failed];
}

/**
 * The card picture of a take, loaded through the asset protocol: only JPEG thumbnails are read;
 * anything else, or a picture that cannot be loaded, is a grey box.
 */
export function VideoThumbnail({
  video,
  alt = "Video thumbnail",
  className,
  ...props
}: VideoThumbnailProps) {
  const [shown, failed] = useThumbnail(video.thumbnailFilename ?? video.thumbnail ?? null);
  if (shown.state === "waiting")
    return <Skeleton className={cn("size-full rounded-none", className)} />;
  if (shown.state === "failed") {
    return <div aria-hidden className={cn("size-full bg-muted", className)} />;
  }
  return (
    <img
      {...props}
      src={shown.url}
      alt={alt}
      onError={failed}
      className={cn("size-full object-cover", NO_CAPTURE_CLASS, className)}
    />
  );
}
