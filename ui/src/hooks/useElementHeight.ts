import { useEffect, useState } from "react";

/**
 * The height of an element as it changes, for a box that animates to its content's height. A
 * callback ref, since the element may mount later than its owner (a dialog's portal). Null until
 * measured.
 */
export function useElementHeight(): [(element: HTMLElement | null) => void, number | null] {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [height, setHeight] = useState<number | null>(null);
  useEffect(() => {
    if (!element) {
      setHeight(null);
      return;
    }
    const measure = () => setHeight(element.offsetHeight);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return [setElement, height];
}
