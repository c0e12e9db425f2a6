// The files of filed takes still held in memory. A take is filed before its file is on disk: the
// review page plays it from an object URL while the upload runs. The URL keeps the whole file
// alive, so it is revoked as soon as its upload has ended and no page shows it any more.

export type UploadOutcome = "saved" | "failed";
export type UploadState = "running" | UploadOutcome;

export interface TakeFiles {
  /** Takes over the object URL of a take just filed, whose upload is starting. */
  adopt(takeId: string, url: string): void;
  /** The take's upload has ended; its URL goes once no page shows it. */
  endUpload(takeId: string, outcome: UploadOutcome): void;
  /** The take's live object URL, undefined once it is released (or never was). */
  heldUrl(takeId: string): string | undefined;
  /**
   * A page shows the take from `url`: returns the function to call when it stops, or null when
   * the URL is no longer held (revoked, or from an earlier run of the page).
   */
  show(takeId: string, url: string): (() => void) | null;
  /** The state of the take's upload while its file is held; undefined once it is released. */
  uploadState(takeId: string): UploadState | undefined;
  /** Whether any take's upload is still running. */
  uploading(): boolean;
  /** Calls `listener` after every change of an upload's state; returns the unsubscriber. */
  subscribe(listener: () => void): () => void;
}

interface HeldFile {
  url: string;
  upload: UploadState;
  viewers: number;
}

export interface TakeFilesOptions {
  revoke?: (url: string) => void;
  /**
   * Runs the check after a page let go of a file. A page that shows the take again at once (a
   * remount of the same page) must find it still there.
   */
  defer?: (task: () => void) => void;
}

export function createTakeFiles(options: TakeFilesOptions = {}): TakeFiles {
  const revoke = options.revoke ?? ((url: string) => URL.revokeObjectURL(url));
  const defer = options.defer ?? queueMicrotask;
  const held = new Map<string, HeldFile>();
  const listeners = new Set<() => void>();

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  const releaseIfUnused = (takeId: string, file: HeldFile) => {
    if (held.get(takeId) !== file || file.upload === "running" || file.viewers > 0) return;
    held.delete(takeId);
    revoke(file.url);
  };

  return {
    adopt(takeId, url) {
      const previous = held.get(takeId);
      if (previous && previous.url !== url) revoke(previous.url);
      held.set(takeId, { url, upload: "running", viewers: 0 });
      notify();
    },
    endUpload(takeId, outcome) {
      const file = held.get(takeId);
      if (!file || file.upload !== "running") return;
      file.upload = outcome;
      releaseIfUnused(takeId, file);
      notify();
    },
    heldUrl: (takeId) => held.get(takeId)?.url,
    show(takeId, url) {
      const file = held.get(takeId);
      if (!file || file.url !== url) return null;
      file.viewers += 1;
      let shown = true;
      return () => {
        if (!shown) return;
        shown = false;
        file.viewers -= 1;
        defer(() => releaseIfUnused(takeId, file));
      };
    },
    uploadState: (takeId) => held.get(takeId)?.upload,
    uploading: () => [...held.values()].some((file) => file.upload === "running"),
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}
