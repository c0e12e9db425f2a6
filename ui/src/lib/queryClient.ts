// The query cache of the run. The database is local, so "offline" never applies; reads are cheap,
// but screens mount often, so fresh data is shared for a while instead of read again.
import { MutationCache, QueryClient } from "@tanstack/react-query";
import { classifyStorageError, createAppError } from "./errors";

export const queryKeys = {
  videos: ["videos"],
  markedVideos: ["videos", "marked"],
  exercises: ["exercises"],
  exerciseLists: ["exercise-lists"],
  exerciseListItems: ["exercise-list-items"],
} as const;

export const QUERY_RETRY_DELAY_MS = 1_000;
export const QUERY_STALE_TIME_MS = 30_000;
export const QUERY_GC_TIME_MS = 5 * 60_000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    mutationCache: new MutationCache({
      // Runs once the retry has failed too; the caller's own onError runs as well.
      onError: (error) => {
        console.error(
          "[QUERY_CLIENT] Mutation error:",
          createAppError(error, classifyStorageError(error)),
        );
      },
    }),
    defaultOptions: {
      queries: {
        retry: 1,
        retryDelay: QUERY_RETRY_DELAY_MS,
        staleTime: QUERY_STALE_TIME_MS,
        gcTime: QUERY_GC_TIME_MS,
        refetchOnWindowFocus: false,
        refetchOnMount: true,
        networkMode: "always",
      },
      mutations: {
        retry: 1,
        retryDelay: QUERY_RETRY_DELAY_MS,
        networkMode: "always",
      },
    },
  });
}

export const queryClient = createQueryClient();
