// The one door to the native core. The core injects `window.__QUORBIS__` before any page script
// runs; everything else in the interface goes through the functions here, so the rest of the code
// never depends on how the global is shaped or whether it is present.

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;
export type InvokeArgs = Record<string, unknown>;

/** What a download reports, in this order: "Started" once, "Progress" per chunk, "Finished" once. */
export type UpdateDownloadEvent =
  | { event: "Started"; data?: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** A newer version offered by the update feed; its methods reject with the native error text. */
export interface NativeUpdate {
  id: number;
  version: string;
  currentVersion: string;
  date: string;
  body: string;
  /** Downloads the package and verifies its signature. */
  download(onEvent?: (event: UpdateDownloadEvent) => void): Promise<void>;
  /** Installs the downloaded package; it takes effect at the next start. */
  install(): Promise<void>;
  downloadAndInstall(onEvent?: (event: UpdateDownloadEvent) => void): Promise<void>;
}

export interface QuorbisGlobal {
  core: {
    /** Resolves with the command's JSON result; rejects with the native error text. */
    invoke(command: string, args?: InvokeArgs): Promise<unknown>;
    /** An address under which the page may load the file at `path`. */
    convertFileSrc(path: string): string;
  };
  event: {
    listen(event: string, handler: (event: NativeEvent) => void): Promise<UnlistenFn>;
  };
  window: {
    show(): Promise<void>;
  };
  /** Present where the core was built with its updater. */
  updater?: {
    check(): Promise<NativeUpdate | null>;
  };
}

declare global {
  interface Window {
    __QUORBIS__?: QuorbisGlobal;
  }
}

const UNAVAILABLE = "native bridge unavailable";

/**
 * The native side rejects with plain text; anything else (a transport failure surfacing as an
 * Error, say) is reduced to text too, so callers can show or compare every failure the same way.
 */
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** The failure as an Error, for logs and error reports: an Error stays itself, all else is text. */
export function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(errorText(reason));
}

function bridge(): QuorbisGlobal | undefined {
  return typeof window === "undefined" ? undefined : window.__QUORBIS__;
}

async function call<T>(run: (global: QuorbisGlobal) => Promise<T>): Promise<T> {
  const global = bridge();
  if (!global) throw UNAVAILABLE;
  try {
    return await run(global);
  } catch (reason) {
    throw errorText(reason);
  }
}

/** Calls a native command. Rejects with the error text as a plain string. */
export function invoke<T = unknown>(command: string, args: InvokeArgs = {}): Promise<T> {
  return call((global) => global.core.invoke(command, args) as Promise<T>);
}

/** Shows the window the page runs in. Rejects with the error text as a plain string. */
export function showWindow(): Promise<void> {
  return call((global) => global.window.show());
}

/** Asks the update feed for a newer version: null when there is none. */
export function checkUpdate(): Promise<NativeUpdate | null> {
  return call(async (global) => {
    if (!global.updater) throw "the updater is not available";
    return global.updater.check();
  });
}

/** Subscribes to a native event; resolves with the function that ends the subscription. */
export function listen<T = unknown>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<UnlistenFn> {
  return call((global) => global.event.listen(event, handler as (event: NativeEvent) => void));
}

/** The address under which the page may load a local file. */
export function convertFileSrc(path: string): string {
  const global = bridge();
  if (!global) throw new Error(UNAVAILABLE);
  return global.core.convertFileSrc(path);
}
