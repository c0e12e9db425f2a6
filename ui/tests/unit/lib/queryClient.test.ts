import { MutationObserver, onlineManager, type QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient, queryKeys } from "../../../src/lib/queryClient";

let client: QueryClient;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  client = createQueryClient();
});

afterEach(() => {
  client.clear();
  onlineManager.setOnline(true);
  vi.useRealTimers();
});

describe("writes", () => {
  it.each([
    ["a database failure", new Error("UNIQUE constraint failed: exercises.name"), "database"],
    ["a file failure", new Error("ENOENT: no such file"), "file-system"],
    ["a native refusal in plain text", "Command x not allowed by ACL", "unknown"],
  ])(
    "%s is tried twice, one second apart, then logged and handed to the caller",
    async (_case, failure, category) => {
      const attempts: number[] = [];
      const onError = vi.fn();
      const observer = new MutationObserver(client, {
        mutationFn: async () => {
          attempts.push(Date.now());
          throw failure;
        },
        onError,
      });

      const outcome = observer.mutate(undefined).catch(() => "rejected");
      await vi.advanceTimersByTimeAsync(999);
      expect(attempts).toHaveLength(1);
      expect(console.error).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe("rejected");

      expect(attempts).toHaveLength(2);
      expect(attempts[1]! - attempts[0]!).toBe(1000);
      expect(onError).toHaveBeenCalledTimes(1);
      expect(console.error).toHaveBeenCalledTimes(1);
      expect(console.error).toHaveBeenCalledWith(
        "[QUERY_CLIENT] Mutation error:",
        expect.objectContaining({ category, originalError: failure }),
      );
    },
  );

  it("runs while the computer reports no network", async () => {
    onlineManager.setOnline(false);
    const mutationFn = vi.fn(async () => "saved");
    await expect(new MutationObserver(client, { mutationFn }).mutate(undefined)).resolves.toBe(
      "saved",
    );
  });
});

describe("reads", () => {
  it("retries a failed read once after one second", async () => {
    const queryFn = vi
      .fn()
      .mockRejectedValueOnce(new Error("SQLITE_BUSY"))
      .mockResolvedValue(["v"]);
    const read = client.fetchQuery({ queryKey: queryKeys.videos, queryFn });
    await vi.advanceTimersByTimeAsync(1000);
    await expect(read).resolves.toEqual(["v"]);
    expect(queryFn).toHaveBeenCalledTimes(2);
  });

  it("serves data younger than 30 s from the cache", async () => {
    const queryFn = vi.fn(async () => ["e"]);
    await client.fetchQuery({ queryKey: queryKeys.exercises, queryFn });
    await vi.advanceTimersByTimeAsync(29_999);
    await client.fetchQuery({ queryKey: queryKeys.exercises, queryFn });
    expect(queryFn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await client.fetchQuery({ queryKey: queryKeys.exercises, queryFn });
    expect(queryFn).toHaveBeenCalledTimes(2);
  });

  it("runs while the computer reports no network", async () => {
    onlineManager.setOnline(false);
    await expect(
      client.fetchQuery({ queryKey: queryKeys.exerciseLists, queryFn: async () => [1] }),
    ).resolves.toEqual([1]);
  });
});

describe("invalidation", () => {
  it("by the videos key also marks the marked list stale, and nothing else", async () => {
    for (const key of Object.values(queryKeys)) client.setQueryData(key, []);
    await client.invalidateQueries({ queryKey: queryKeys.videos });
    const invalidated = (key: readonly string[]) => client.getQueryState(key)?.isInvalidated;
    expect(invalidated(queryKeys.videos)).toBe(true);
    expect(invalidated(queryKeys.markedVideos)).toBe(true);
    expect(invalidated(queryKeys.exercises)).toBe(false);
    expect(invalidated(queryKeys.exerciseLists)).toBe(false);
    expect(invalidated(queryKeys.exerciseListItems)).toBe(false);
  });
});
