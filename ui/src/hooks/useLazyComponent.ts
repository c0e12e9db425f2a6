// A part of the window whose code is loaded apart from the first screen's: it renders once its
// code is in, at once when it was loaded ahead, else after the load its first need starts. A
// load that fails is told in a toast and tried again at the next need, so a part the user asked
// for never stays missing without a word.
import { useEffect, useRef, useState, type ComponentType } from "react";
import { toast } from "sonner";
import type { LazyModule } from "../lib/lazyModule";
import { getLogger } from "../lib/logger";

const logger = getLogger("LAZY_LOAD");

export interface LazyComponentNeed {
  /** While true the component's code is loaded, if it has not been yet. */
  wanted: boolean;
  /** What the user asked for, as the failure toast names it: "the Session Info dialog". */
  name: string;
  /** Ends the need after a failed load, so that asking again is a new try. */
  onFailure?(): void;
}

/** The component once its code is in; until then nothing should render in its place. */
export function useLazyComponent<P>(
  component: LazyModule<ComponentType<P>>,
  { wanted, name, onFailure }: LazyComponentNeed,
): ComponentType<P> | undefined {
  const [loadedHere, setLoadedHere] = useState<ComponentType<P>>();
  const loaded = loadedHere ?? component.loaded();
  const failed = useRef(onFailure);
  useEffect(() => {
    failed.current = onFailure;
  });

  useEffect(() => {
    if (!wanted || loaded) return;
    let active = true;
    component.load().then(
      // Held as state, so the caller renders again when a load it started (or joined) ends.
      (Loaded) => active && setLoadedHere(() => Loaded),
      (error: unknown) => {
        if (!active) return;
        logger.error(`Failed to load ${name}`, { error });
        toast.error(`Failed to open ${name}`);
        failed.current?.();
      },
    );
    return () => {
      active = false;
    };
  }, [component, wanted, loaded, name]);

  return loaded;
}
