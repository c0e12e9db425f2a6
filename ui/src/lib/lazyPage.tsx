import { createElement, lazy, type ComponentType, type ReactElement } from "react";
import { lazyModule } from "./lazyModule";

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
  const page = lazyModule(load);
  const Suspending = lazy(() => page.load().then((loaded) => ({ default: loaded })));

  const Page = () => createElement(page.loaded() ?? Suspending);
  Page.preload = page.load;
  return Page;
}
