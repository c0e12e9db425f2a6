// Which of the two side-by-side cameras is on the left, remembered across runs.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Camera } from "../lib/signaling/cameraLinks";
import { getCameraSwapped, setCameraSwapped } from "../lib/storage";
import { useStableIds } from "./useStableIds";

export interface CameraSwapOptions {
  activeLayout: string;
  camerasToShow: readonly string[];
  cameras: ReadonlyMap<string, Camera>;
}

export interface CameraSwapState {
  swapped: boolean;
  toggleSwap: () => void;
  /** The cameras to lay out: the cameras to show, reversed while the swap is in effect. */
  effectiveCameras: string[];
  /** The flag is set and there is a side-by-side pair for it to act on. */
  swapInEffect: boolean;
  swapButtonVisible: boolean;
}

function swapApplies(activeLayout: string, camerasToShow: readonly string[]): boolean {
  return activeLayout === "sideBySide" && camerasToShow.length === 2;
}

// A portrait picture beside a landscape one is always laid out narrower-left, so a swap would
// change nothing there and its button would only mislead.
function swapButtonShown(
  activeLayout: string,
  camerasToShow: readonly string[],
  cameras: ReadonlyMap<string, Camera>,
): boolean {
  if (!swapApplies(activeLayout, camerasToShow)) return false;
  const pair = camerasToShow.map((uuid) => cameras.get(uuid));
  if (!pair.every((camera) => camera?.connected === true)) return false;
  const orientations = pair.map((camera) => camera?.orientation);
  return !(orientations.includes("portrait") && orientations.includes("landscape"));
}

export function useCameraSwap({
  activeLayout,
  camerasToShow,
  cameras,
}: CameraSwapOptions): CameraSwapState {
  const [swapped, setSwapped] = useState(getCameraSwapped);
  const toggleSwap = useCallback(() => setSwapped((current) => !current), []);

  const lastStored = useRef(swapped);
  useEffect(() => {
    if (swapped === lastStored.current) return;
    lastStored.current = swapped;
    setCameraSwapped(swapped);
  }, [swapped]);

  const swapInEffect = swapped && swapApplies(activeLayout, camerasToShow);
  const effectiveCameras = useStableIds(
    swapInEffect ? [...camerasToShow].reverse() : camerasToShow,
  );

  // Decided a frame after a change, once the camera records and the layout have settled, so the
  // button does not flash while a second phone is still being set up.
  const [swapButtonVisible, setSwapButtonVisible] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() =>
      setSwapButtonVisible(swapButtonShown(activeLayout, camerasToShow, cameras)),
    );
    return () => cancelAnimationFrame(frame);
  }, [activeLayout, camerasToShow, cameras]);

  return { swapped, toggleSwap, effectiveCameras, swapInEffect, swapButtonVisible };
}
