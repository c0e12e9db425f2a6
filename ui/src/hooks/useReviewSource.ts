// Where the review page plays a take from: the file still in memory that the recording workflow
// handed over, while it is held, else the stored file. A take whose upload failed no longer
// exists, so the page leaves for the live view.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useNavigate } from "react-router";
import { getLogger } from "../lib/logger";
import { useTakeFiles } from "../providers/TakeFilesProvider";

const logger = getLogger("PREVIEW_PAGE");

/** The address to play, "" until it is known. */
export function useReviewSource(
  videoId: string,
  routeUrl: string | undefined,
  getVideoUrl: (id: string) => Promise<string>,
): string {
  const navigate = useNavigate();
  const files = useTakeFiles();
  // The route's address outlives its file in the history (a step back to this page later on,
  // a reload): then it is the stored file that plays. Without a route address (the live view's
  // key for the newest take) the take's file is looked up by its id, as its upload may still run.
  const [memoryUrl, setMemoryUrl] = useState(() => {
    const held = files.heldUrl(videoId);
    return routeUrl === undefined || routeUrl === held ? held : undefined;
  });
  const [stored, setStored] = useState("");

  useEffect(() => {
    if (memoryUrl === undefined) return;
    const release = files.show(videoId, memoryUrl);
    if (release) return release;
    // Its upload ended between the render and now, and nothing else showed it.
    setMemoryUrl(undefined);
  }, [files, memoryUrl, videoId]);

  useEffect(() => {
    if (memoryUrl !== undefined) return;
    let live = true;
    getVideoUrl(videoId).then(
      (found) => live && setStored(found),
      (error: unknown) => {
        if (!live) return;
        logger.error("Failed to load video", { error, videoId });
        void navigate("/", { replace: true });
      },
    );
    return () => {
      live = false;
    };
  }, [getVideoUrl, memoryUrl, navigate, videoId]);

  const upload = useSyncExternalStore(files.subscribe, () => files.uploadState(videoId));
  useEffect(() => {
    if (upload === "failed") void navigate("/", { replace: true });
  }, [navigate, upload]);

  return memoryUrl ?? stored;
}
