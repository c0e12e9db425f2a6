/** Code loaded apart from the first screen's script: a page, a dialog, a library. */
export interface LazyModule<T> {
  /** Loads the code once; after a failed load the next call tries again. */
  load(): Promise<T>;
  /** What the code gave, once it has loaded. */
  loaded(): T | undefined;
}

export function lazyModule<T>(load: () => Promise<T>): LazyModule<T> {
  let value: T | undefined;
  let loading: Promise<T> | undefined;
  return {
    load: () =>
      (loading ??= load().then(
        (loaded) => (value = loaded),
        (error: unknown) => {
          // A chunk that failed to arrive may arrive on the next try; a kept rejection never would.
          loading = undefined;
          throw error;
        },
      )),
    loaded: () => value,
  };
}
