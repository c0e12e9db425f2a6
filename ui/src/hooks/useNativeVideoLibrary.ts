// The takes: the list in the query cache and every write of a take, each a mutation that marks
// the keys it changed stale once it has succeeded.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { createAppError, isDatabaseError, isFileSystemError, type AppError } from "../lib/errors";
import { queryKeys } from "../lib/queryClient";
import type { Video } from "../lib/records";
import { fetchMarkedVideos, fetchVideo, fetchVideos } from "../lib/videoQueries";
import {
  clearAllExportMarks,
  deleteVideoFiles,
  insertVideoRow,
  readFlag,
  saveWholeVideo,
  storeComment,
  storeTrimSelection,
  updateExerciseOfVideo,
  uploadVideoFile,
  videoBlob,
  videoUrl,
  writeFlag,
  type SaveVideoMetadataParams,
  type SaveVideoParams,
  type VideoFlag,
} from "../lib/videoStore";

export {
  VIDEO_UPLOAD_CHUNK_SIZE_BYTES,
  type SaveVideoMetadataParams,
  type SaveVideoParams,
} from "../lib/videoStore";

const EMPTY: Video[] = [];
// A write's arguments stay in the cache with it until it is collected, and those of an upload
// hold the whole recording: it goes soon after it ends rather than minutes later.
const UPLOAD_GC_TIME_MS = 1_000;

function loadError(error: unknown): AppError {
  const category = isDatabaseError(error)
    ? "database"
    : isFileSystemError(error)
      ? "file-system"
      : "unknown";
  return createAppError(error, category, "Failed to load videos. Please try again.");
}

interface FlagWrite {
  id: string;
  flag: VideoFlag;
  /** Settled by the first attempt, so that the retry writes the same value. */
  target?: boolean;
}

export function useNativeVideoLibrary() {
  const queryClient = useQueryClient();
  const query = useQuery({ queryKey: queryKeys.videos, queryFn: fetchVideos });
  const videos = query.data ?? EMPTY;
  const error = useMemo(
    () => (query.isError ? loadError(query.error) : null),
    [query.isError, query.error],
  );

  useEffect(() => {
    if (query.isError) console.error("[NATIVE_LIBRARY] Failed to fetch videos:", query.error);
  }, [query.isError, query.error]);

  // Keys match by prefix: this marks the list of marked takes stale as well. The write's caller
  // does not wait for the lists to be read again.
  const invalidate = useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.videos });
  }, [queryClient]);

  const metadataMutation = useMutation({
    mutationFn: (params: SaveVideoMetadataParams) => insertVideoRow(params, null),
    onSuccess: invalidate,
  });
  const fileMutation = useMutation({
    mutationFn: (args: { id: string; blob: Blob; thumbnailDataUrl?: string | null }) =>
      uploadVideoFile(args.id, args.blob, args.thumbnailDataUrl),
    // A second attempt would send the slices of a take already rolled back.
    retry: false,
    gcTime: UPLOAD_GC_TIME_MS,
    // Also after a failure, so that a rolled-back take leaves the lists at once.
    onSettled: invalidate,
  });
  const saveMutation = useMutation({
    mutationFn: saveWholeVideo,
    retry: false,
    gcTime: UPLOAD_GC_TIME_MS,
    onSuccess: invalidate,
  });
  const deleteMutation = useMutation({ mutationFn: deleteVideoFiles, onSuccess: invalidate });
  const exerciseMutation = useMutation({
    mutationFn: (args: { id: string; exerciseId: string | null }) =>
      updateExerciseOfVideo(args.id, args.exerciseId),
    onSuccess: invalidate,
  });
  const trimMutation = useMutation({
    mutationFn: (args: { id: string; start: number; end: number }) =>
      storeTrimSelection(args.id, args.start, args.end),
    onSuccess: invalidate,
  });
  const commentMutation = useMutation({
    mutationFn: (args: { id: string; comment: string | null }) =>
      storeComment(args.id, args.comment),
    onSuccess: invalidate,
  });
  const flagMutation = useMutation({
    mutationFn: async (write: FlagWrite) => {
      write.target ??= !(await readFlag(write.id, write.flag));
      return writeFlag(write.id, write.flag, write.target);
    },
    onSuccess: invalidate,
  });
  const clearMarksMutation = useMutation({
    mutationFn: clearAllExportMarks,
    onSuccess: invalidate,
  });

  // Two presses in quick succession must act as two toggles: the second reads the value the
  // first wrote, not the one before it.
  const flagWrites = useRef(new Map<string, Promise<unknown>>());
  const { mutateAsync: writeFlagAsync } = flagMutation;
  const toggleFlag = useCallback(
    (id: string, flag: VideoFlag): Promise<boolean> => {
      const key = `${flag}:${id}`;
      const previous = flagWrites.current.get(key) ?? Promise.resolve();
      const next = previous.catch(() => {}).then(() => writeFlagAsync({ id, flag }));
      flagWrites.current.set(key, next);
      void next
        .finally(() => {
          if (flagWrites.current.get(key) === next) flagWrites.current.delete(key);
        })
        .catch(() => {});
      return next;
    },
    [writeFlagAsync],
  );

  const getAllMarkedVideosWithThumbnails = useCallback(async (): Promise<Video[]> => {
    // A read started before the caller's last write would hand back the list from before it.
    await queryClient.cancelQueries({ queryKey: queryKeys.markedVideos, exact: true });
    return queryClient.fetchQuery({
      queryKey: queryKeys.markedVideos,
      queryFn: fetchMarkedVideos,
      staleTime: 0,
    });
  }, [queryClient]);

  const { refetch } = query;
  const { mutateAsync: saveMetadata } = metadataMutation;
  // A write's last arguments stay in its observer's result, and every closure of this hook's
  // render can reach that observer: an upload's, the whole recording, are dropped once it ends.
  const { mutateAsync: saveFile, reset: forgetFileArguments } = fileMutation;
  const { mutateAsync: save, reset: forgetSaveArguments } = saveMutation;
  const { mutateAsync: remove } = deleteMutation;
  const { mutateAsync: setExercise } = exerciseMutation;
  const { mutateAsync: setTrim } = trimMutation;
  const { mutateAsync: setComment } = commentMutation;
  const { mutateAsync: clearMarks } = clearMarksMutation;

  return {
    videos,
    allVideosMetadata: videos,
    loading: query.isLoading,
    error,
    isError: query.isError,
    loadVideos: useCallback(() => void refetch(), [refetch]),
    saveVideoMetadata: saveMetadata,
    saveVideoFile: useCallback(
      (id: string, blob: Blob, thumbnailDataUrl?: string | null) =>
        saveFile({ id, blob, thumbnailDataUrl }).finally(forgetFileArguments),
      [saveFile, forgetFileArguments],
    ),
    saveVideo: useCallback(
      (params: SaveVideoParams) => save(params).finally(forgetSaveArguments),
      [save, forgetSaveArguments],
    ),
    deleteVideo: remove,
    updateVideoExercise: useCallback(
      (id: string, exerciseId: string | null) => setExercise({ id, exerciseId }),
      [setExercise],
    ),
    saveTrimSelection: useCallback(
      (id: string, start: number, end: number) => setTrim({ id, start, end }),
      [setTrim],
    ),
    saveVideoComment: useCallback(
      (id: string, comment: string | null) => setComment({ id, comment }),
      [setComment],
    ),
    toggleMarkedForExport: useCallback(
      (id: string) => toggleFlag(id, "marked_for_export"),
      [toggleFlag],
    ),
    toggleBookmarkedForPhysio: useCallback(
      (id: string) => toggleFlag(id, "bookmarked_for_physio"),
      [toggleFlag],
    ),
    clearMarkedForExport: useCallback(() => clearMarks(), [clearMarks]),
    getAllMarkedVideosWithThumbnails,
    getVideoUrl: videoUrl,
    getVideoBlob: videoBlob,
    getVideo: fetchVideo,
  };
}

export type NativeVideoLibrary = ReturnType<typeof useNativeVideoLibrary>;
