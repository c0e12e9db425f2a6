import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useNativeVideoLibrary } from "../../../src/hooks/useNativeVideoLibrary";
import { boundTrimSelection, VIDEO_UPLOAD_CHUNK_SIZE_BYTES } from "../../../src/lib/videoStore";
import { statements, type NativeStandIn } from "../sqlBridge";
import { elapse, endStoreTest, renderStore, run, settle, startStoreTest } from "./storeHarness";

const SLICE = VIDEO_UPLOAD_CHUNK_SIZE_BYTES;
const THUMBNAIL = "data:image/jpeg;base64,/9j/2w==";

let native: NativeStandIn;
beforeEach(async () => {
  native = await startStoreTest();
});
afterEach(endStoreTest);

function recording(size: number): Blob {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + 3) % 251;
  return new Blob([bytes], { type: "video/webm" });
}

async function mounted() {
  const store = renderStore(() => useNativeVideoLibrary());
  await settle();
  return store;
}

type Store = Awaited<ReturnType<typeof mounted>>;

async function newTake(
  store: Store,
  overrides: Partial<{ duration: number; timestamp: unknown }> = {},
) {
  return run(() =>
    store.result.current.saveVideoMetadata({
      exerciseId: "squat",
      filename: "squat-take.webm",
      bookmarkedForPhysio: false,
      markedForExport: false,
      timestamp: Date.now(),
      duration: 4.2,
      ...overrides,
    } as Parameters<typeof store.result.current.saveVideoMetadata>[0]),
  );
}

const sliceCalls = () =>
  native.calls
    .filter(({ command }) => command === "save_video_file")
    .map(({ args }) => [
      args.chunkIndex,
      args.totalChunks,
      Buffer.from(args.data as string, "base64").length,
    ]);

describe("a new take", () => {
  it.each([
    ["one byte", 1, [[0, 1, 1]]],
    ["exactly one slice", SLICE, [[0, 1, SLICE]]],
    [
      "one byte more than a slice",
      SLICE + 1,
      [
        [0, 2, SLICE],
        [1, 2, 1],
      ],
    ],
    [
      "three slices",
      3 * SLICE,
      [
        [0, 3, SLICE],
        [1, 3, SLICE],
        [2, 3, SLICE],
      ],
    ],
  ])(
    "%s: the row first, then the slices in order, then the thumbnail",
    async (_case, size, slices) => {
      const store = await mounted();
      const id = await newTake(store);
      expect(id).toMatch(/^video-\d+-[0-9a-z]{9}$/);
      expect(native.rows("SELECT id, thumbnail FROM videos")).toEqual([{ id, thumbnail: null }]);
      expect(store.result.current.videos.map((video) => video.id)).toEqual([id]);

      const blob = recording(size);
      await run(() => store.result.current.saveVideoFile(id, blob, THUMBNAIL));

      expect(sliceCalls()).toEqual(slices);
      // Compared as buffers: a deep comparison of megabytes element by element takes seconds.
      const stored = Buffer.from(native.videos.get("squat-take.webm") ?? []);
      expect(stored.equals(Buffer.from(await blob.arrayBuffer()))).toBe(true);
      expect(native.partials.size).toBe(0);
      expect(native.thumbnails.get(`${id}.jpg`)).toEqual(
        new Uint8Array(Buffer.from("/9j/2w==", "base64")),
      );
      expect(native.rows("SELECT thumbnail FROM videos")).toEqual([{ thumbnail: `${id}.jpg` }]);
      expect(store.result.current.videos[0]?.thumbnail).toBe(`${id}.jpg`);
    },
  );

  it("sends each slice only after the one before it was answered", async () => {
    const store = await mounted();
    const id = await newTake(store);
    let inFlight = 0;
    let most = 0;
    native.override("save_video_file", async (_args, next) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setImmediate(resolve));
      inFlight -= 1;
      return next();
    });
    await run(() => store.result.current.saveVideoFile(id, recording(3 * SLICE), ""));
    expect(most).toBe(1);
    expect(native.videos.size).toBe(1);
  });

  it("stores a length it cannot know as 0, and a start that is no time as now", async () => {
    const store = await mounted();
    await newTake(store, { duration: Infinity, timestamp: "yesterday" });
    expect(native.rows("SELECT duration, timestamp FROM videos")).toEqual([
      { duration: 0, timestamp: Math.floor(Date.now() / 1000) },
    ]);
  });

  it.each([
    ["no thumbnail", ""],
    ["a data URL without a comma", "data:image/jpeg;base64"],
    ["a data URL with nothing after the comma", "data:image/jpeg;base64,"],
  ])("%s: the take is saved without one", async (_case, thumbnail) => {
    const store = await mounted();
    const id = await newTake(store);
    await run(() => store.result.current.saveVideoFile(id, recording(10), thumbnail));
    expect(native.videos.size).toBe(1);
    expect(native.thumbnails.size).toBe(0);
    expect(native.rows("SELECT thumbnail FROM videos")).toEqual([{ thumbnail: null }]);
  });

  it("keeps the take when only the thumbnail cannot be saved", async () => {
    const store = await mounted();
    const id = await newTake(store);
    native.override("save_thumbnail_file", () => {
      throw "Failed to write thumbnail: No space left on device";
    });
    await run(() => store.result.current.saveVideoFile(id, recording(10), THUMBNAIL));
    expect(native.rows("SELECT id, thumbnail FROM videos")).toEqual([{ id, thumbnail: null }]);
    expect(console.error).toHaveBeenCalledWith(
      "[NATIVE_LIBRARY] Thumbnail save failed:",
      "Failed to write thumbnail: No space left on device",
    );
  });
});

// The cache keeps a write with its arguments until it collects it, and an upload's arguments are
// the whole recording: a session of takes would keep every file of the last minutes.
it.each([
  ["saved", () => {}],
  [
    "failed",
    () =>
      native.override("save_video_file", () => {
        throw "Failed to append video chunk: No space left on device";
      }),
  ],
])("a %s upload lets go of its recording once it has ended and its page has gone", async (_case, arrange) => {
  const store = await mounted();
  const id = await newTake(store);
  arrange();
  const blob = recording(10);
  await run(() => store.result.current.saveVideoFile(id, blob, THUMBNAIL)).catch(() => {});
  store.unmount();
  const holding = () =>
    store.client
      .getMutationCache()
      .getAll()
      .filter((mutation) => (mutation.state.variables as { blob?: Blob } | undefined)?.blob === blob);
  expect(holding()).toHaveLength(1);
  await elapse(5_000);
  expect(holding()).toEqual([]);
});

describe("a failed upload", () => {
  it.each([
    ["the second of three slices is refused", 3 * SLICE, 1],
    ["the only slice is refused", 100, 0],
  ])("%s: the row and every file go, and the list drops the take", async (_case, size, failing) => {
    const store = await mounted();
    const id = await newTake(store);
    native.override("save_video_file", (args, next) => {
      if (args.chunkIndex === failing)
        throw "Failed to append video chunk: No space left on device";
      return next();
    });
    const outcome = run(() => store.result.current.saveVideoFile(id, recording(size), THUMBNAIL));
    await expect(outcome).rejects.toThrow("Failed to save video file. Metadata was rolled back.");
    expect(native.rows("SELECT id FROM videos")).toEqual([]);
    expect([native.videos.size, native.partials.size, native.thumbnails.size]).toEqual([0, 0, 0]);
    // Never tried again: the take it belonged to is gone.
    expect(sliceCalls()).toHaveLength(failing + 1);
    expect(store.result.current.videos).toEqual([]);
  });

  it("an empty recording cannot be encoded and is rolled back", async () => {
    const store = await mounted();
    const id = await newTake(store);
    await expect(run(() => store.result.current.saveVideoFile(id, recording(0)))).rejects.toThrow(
      "Failed to save video file. Metadata was rolled back.",
    );
    expect(console.error).toHaveBeenCalledWith(
      "[NATIVE_LIBRARY] Video file save failed, rolling back metadata:",
      new Error("Failed to extract base64 from data URL"),
    );
    expect(native.rows("SELECT id FROM videos")).toEqual([]);
  });

  it("a take without a row writes nothing", async () => {
    const store = await mounted();
    await expect(
      run(() => store.result.current.saveVideoFile("video-1-aaaaaaaaa", recording(5))),
    ).rejects.toThrow("Video metadata not found");
    expect(sliceCalls()).toEqual([]);
  });
});

describe("a take deleted while it uploads", () => {
  // The delete lands while the named call is in flight; the upload then has to clean up after
  // itself, quietly, since the user asked for the take to go.
  it.each([
    ["a middle slice", "save_video_file", (args: Record<string, unknown>) => args.chunkIndex === 1],
    ["the last slice", "save_video_file", (args: Record<string, unknown>) => args.chunkIndex === 2],
    ["the thumbnail", "save_thumbnail_file", () => true],
  ])(
    "during %s leaves no file, slice, thumbnail or row, and no failure",
    async (_case, command, when) => {
      const store = await mounted();
      const id = await newTake(store);
      native.override(command, async (args, next) => {
        if (!when(args)) return next();
        const deleted = store.result.current.deleteVideo(id);
        // The delete goes first, then the call it raced with finishes.
        await deleted;
        return next();
      });
      await run(() => store.result.current.saveVideoFile(id, recording(3 * SLICE), THUMBNAIL));
      expect(native.rows("SELECT id FROM videos")).toEqual([]);
      expect([native.videos.size, native.partials.size, native.thumbnails.size]).toEqual([0, 0, 0]);
      expect(store.result.current.videos).toEqual([]);
    },
  );
});

describe("deleting a take", () => {
  async function storedTake(store: Store) {
    const id = await newTake(store);
    await run(() => store.result.current.saveVideoFile(id, recording(10), THUMBNAIL));
    return id;
  }

  it("removes the recording, the thumbnail and the row", async () => {
    const store = await mounted();
    const id = await storedTake(store);
    await run(() => store.result.current.deleteVideo(id));
    expect([native.videos.size, native.thumbnails.size]).toEqual([0, 0]);
    expect(native.rows("SELECT id FROM videos")).toEqual([]);
    expect(store.result.current.videos).toEqual([]);
  });

  it("succeeds when the recording is already gone", async () => {
    const store = await mounted();
    const id = await storedTake(store);
    native.videos.clear();
    await run(() => store.result.current.deleteVideo(id));
    expect(native.rows("SELECT id FROM videos")).toEqual([]);
  });

  it.each([
    ["a step out of the folder", "../outside.webm", "../outside.jpg"],
    ["an absolute path", "/home/me/take.webm", "/home/me/take.jpg"],
    ["a bare parent step", "..", "."],
  ])(
    "removes a row whose names are %s, asking the core about neither",
    async (_case, file, thumb) => {
      const store = await mounted();
      const id = await storedTake(store);
      native.db.run("UPDATE videos SET filename = ?, thumbnail = ? WHERE id = ?", [file, thumb, id]);
      await run(() => store.result.current.deleteVideo(id));
      expect(native.rows("SELECT id FROM videos")).toEqual([]);
      const asked = native.calls.filter(({ command }) => command.startsWith("delete_"));
      expect(asked).toEqual([]);
    },
  );

  it("keeps the row and the thumbnail when the recording cannot be deleted", async () => {
    const store = await mounted();
    const id = await storedTake(store);
    native.override("delete_video_file", () => {
      throw 'Failed to delete video file: Permission denied: "/data/videos/squat-take.webm"';
    });
    await expect(run(() => store.result.current.deleteVideo(id), 1000)).rejects.toBe(
      'Failed to delete video file: Permission denied: "/data/videos/squat-take.webm"',
    );
    expect(native.rows("SELECT id FROM videos")).toEqual([{ id }]);
    expect(native.thumbnails.size).toBe(1);
  });
});

describe("bookmark and export mark", () => {
  it.each([
    ["toggleMarkedForExport", "marked_for_export"],
    ["toggleBookmarkedForPhysio", "bookmarked_for_physio"],
  ] as const)(
    "%s flips the stored flag, and an unknown take reads as false",
    async (toggle, column) => {
      const store = await mounted();
      const id = await newTake(store);
      expect(await run(() => store.result.current[toggle](id))).toBe(true);
      expect(await run(() => store.result.current[toggle](id))).toBe(false);
      expect(native.rows(`SELECT ${column} AS flag FROM videos`)).toEqual([{ flag: 0 }]);
      expect(await run(() => store.result.current[toggle]("video-1-nosuchtak"))).toBe(false);
    },
  );

  it("two quick presses are two toggles", async () => {
    const store = await mounted();
    const id = await newTake(store);
    const both = run(() =>
      Promise.all([
        store.result.current.toggleMarkedForExport(id),
        store.result.current.toggleMarkedForExport(id),
      ]),
    );
    expect(await both).toEqual([true, false]);
  });

  it("a write retried after its answer was lost does not undo itself", async () => {
    const store = await mounted();
    const id = await newTake(store);
    let lost = false;
    native.override("plugin:sql|execute", async (args, next) => {
      const answer = await next();
      if (!lost && String(args.query).startsWith("UPDATE videos SET marked_for_export")) {
        lost = true;
        throw "database error: disk I/O error (code 10)";
      }
      return answer;
    });
    expect(await run(() => store.result.current.toggleMarkedForExport(id), 1000)).toBe(true);
    expect(native.rows("SELECT marked_for_export AS flag FROM videos")).toEqual([{ flag: 1 }]);
  });

  it("the marked list is read afresh, with each thumbnail as a data URL of its kind", async () => {
    const store = await mounted();
    const first = await newTake(store);
    await run(() => store.result.current.saveVideoFile(first, recording(10), THUMBNAIL));
    const second = await newTake(store);
    native.db.run("UPDATE videos SET thumbnail = ? WHERE id = ?", [`${second}.webp`, second]);
    native.thumbnails.set(`${second}.webp`, new Uint8Array([1, 2, 3]));
    await run(() => store.result.current.toggleMarkedForExport(first));
    await run(() => store.result.current.toggleMarkedForExport(second));

    const marked = await run(() => store.result.current.getAllMarkedVideosWithThumbnails());
    expect(marked.map((video) => video.thumbnailDataUrl).sort()).toEqual([
      "data:image/jpeg;base64,/9j/2w==",
      "data:image/webp;base64,AQID",
    ]);

    await run(() => store.result.current.clearMarkedForExport());
    expect(await run(() => store.result.current.getAllMarkedVideosWithThumbnails())).toEqual([]);
  });
});

describe("trim", () => {
  it.each([
    ["a pair inside the take", [1, 3, 4.2], { start: 1, end: 3 }],
    ["an end the player could not measure", [1, Infinity, 4.2], { start: 1, end: null }],
    ["a start that is no number", [NaN, 3, 4.2], { start: 0, end: 3 }],
    ["a take shorter than the handles' gap", [0, 0.1, 0.05], { start: 0, end: 0.05 }],
    ["a start past the end of a short take", [0.08, 0.1, 0.05], { start: 0.05, end: 0.05 }],
    ["a take of unknown length", [1, 9, 0], { start: 1, end: 9 }],
  ])("%s", (_case, [start, end, duration], bounded) => {
    expect(boundTrimSelection(start!, end!, duration!)).toEqual(bounded);
  });

  it("stores the pair bounded by the take's length", async () => {
    const store = await mounted();
    const id = await newTake(store, { duration: 0.05 });
    await run(() => store.result.current.saveTrimSelection(id, 0, 0.1));
    expect(native.rows("SELECT trim_start, trim_end FROM videos")).toEqual([
      { trim_start: 0, trim_end: 0.05 },
    ]);
    await run(() => store.result.current.saveTrimSelection(id, 0.01, Infinity));
    expect(native.rows("SELECT trim_start, trim_end FROM videos")).toEqual([
      { trim_start: 0.01, trim_end: null },
    ]);
  });
});

describe("reads", () => {
  it("a stored take plays from its asset address; an unknown one is refused", async () => {
    const store = await mounted();
    const id = await newTake(store);
    await expect(store.result.current.getVideoUrl(id)).rejects.toBe("Video file not found");
    await run(() => store.result.current.saveVideoFile(id, recording(10)));
    await expect(store.result.current.getVideoUrl(id)).resolves.toBe(
      "asset:/data/videos/squat-take.webm",
    );
    await expect(store.result.current.getVideoUrl("video-1-nosuchtak")).rejects.toThrow(
      "Video not found",
    );
    const blob = await store.result.current.getVideoBlob(id);
    expect([blob.type, blob.size]).toEqual(["video/webm", 10]);
  });

  it("every statement binds its values", async () => {
    const store = await mounted();
    const id = await newTake(store);
    await run(() => store.result.current.saveVideoComment(id, `'); DROP TABLE videos; --`));
    await run(() => store.result.current.updateVideoExercise(id, null));
    expect(native.rows("SELECT comment, exercise_id FROM videos")).toEqual([
      { comment: `'); DROP TABLE videos; --`, exercise_id: null },
    ]);
    for (const [query] of statements(native)) expect(query).not.toContain(id);
  });

  it("a failed read is tried again once, then reported", async () => {
    native.override("plugin:sql|select", () => {
      throw "database error: no such table: videos (code 1)";
    });
    const store = await mounted();
    expect(store.result.current.loading).toBe(true);
    await elapse(1000);
    expect(store.result.current.isError).toBe(true);
    expect(store.result.current.error).toMatchObject({
      userMessage: "Failed to load videos. Please try again.",
    });
    expect(store.result.current.videos).toEqual([]);
    expect(native.calls.filter(({ command }) => command === "plugin:sql|select")).toHaveLength(2);
  });
});
