import { createElement, lazy, type ComponentType, type ReactElement } from "react";

export interface LazyPage {
  (): ReactElement;
  /** Loads the page's module ahead of its first showing. */
  preload(): Promise<unknown>;
}

/**
 * A routed page whose module loads the first time it is shown, or earlier through `preload`.
 * Once loaded it renders at once, so a later visit never waits on an empty frame.
 */
export function lazyPage(load: () => Promise<ComponentType>): LazyPage {
  let loaded: ComponentType | undefined;
  let loading: Promise<ComponentType> | undefined;
  const loadOnce = () => (loading ??= load().then((page) => (loaded = page)));
  const Suspending = lazy(() => loadOnce().then((page) => ({ default: page })));

  const Page = () => createElement(loaded ?? Suspending);
  Page.preload = loadOnce;
  return Page;
}
