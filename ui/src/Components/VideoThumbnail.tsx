import { useEffect, useState, type ImgHTMLAttributes } from "react";
import { NO_CAPTURE_CLASS } from "../lib/analytics";
import type { Video } from "../lib/records";
import { cn } from "../lib/utils";
import { loadThumbnailFromFile } from "../utils/thumbnailLoader";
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

function useThumbnail(filename: string | null): Shown {
  const loadable = filename !== null && LOADABLE.test(filename);
  const [shown, setShown] = useState<{ filename: string | null; value: Shown }>({
    filename,
    value: { state: loadable ? "waiting" : "failed" },
  });

  useEffect(() => {
    setShown({ filename, value: { state: loadable ? "waiting" : "failed" } });
    if (!loadable) return;
    let live = true;
    let url: string | null = null;
    const timer = setTimeout(() => {
      void loadThumbnailFromFile(filename).then((loaded) => {
        if (!live) {
          if (loaded) URL.revokeObjectURL(loaded);
          return;
        }
        url = loaded;
        setShown({
          filename,
          value: loaded ? { state: "loaded", url: loaded } : { state: "failed" },
        });
      });
    }, THUMBNAIL_LOAD_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
      if (url) URL.revokeObjectURL(url);
    };
  }, [filename, loadable]);

  // Until the effect has run for a new name, the old name's picture must not show.
  if (shown.filename !== filename) return { state: loadable ? "waiting" : "failed" };
  return shown.value;
}

/** The card picture of a take: only JPEG thumbnails are read; anything else is a grey box. */
export function VideoThumbnail({
  video,
  alt = "Video thumbnail",
  className,
  ...props
}: VideoThumbnailProps) {
  const shown = useThumbnail(video.thumbnailFilename ?? video.thumbnail ?? null);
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
      className={cn("size-full object-cover", NO_CAPTURE_CLASS, className)}
    />
  );
}
