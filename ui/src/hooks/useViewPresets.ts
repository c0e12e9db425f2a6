// The live view's presets (one camera, the other, both), the chosen one as stored, and the
// automatic switch to both cameras when a second phone joins.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Camera } from "../lib/signaling/cameraLinks";
import { getSelectedViewId, setSelectedViewId } from "../lib/storage";
import { useStableIds } from "./useStableIds";

export type ViewPresetId = "view1" | "view2" | "view3";

export interface ViewPreset {
  id: ViewPresetId;
  label: string;
  keyBinding: string;
  layout: "single" | "sideBySide";
  cameras: string[];
}

/** "auto" when no preset applies; every value but "single" and "sideBySide" gets the grid. */
export type LayoutType = "single" | "sideBySide" | "auto" | "grid" | (string & {});

export interface ViewPresetsState {
  viewPresets: ViewPreset[];
  activeViewId: string | null;
  setActiveViewId: (id: string) => void;
  camerasToShow: string[];
  activeLayout: LayoutType;
  /** The connected cameras in camera-number order. */
  externalCameras: string[];
}

function presetsFor(first: string | undefined, second: string | undefined): ViewPreset[] {
  if (first === undefined) return [];
  if (second === undefined) {
    return [
      { id: "view1", label: "Camera Only", keyBinding: "1", layout: "single", cameras: [first] },
    ];
  }
  return [
    { id: "view1", label: "Camera 1 Only", keyBinding: "1", layout: "single", cameras: [first] },
    { id: "view2", label: "Camera 2 Only", keyBinding: "2", layout: "single", cameras: [second] },
    {
      id: "view3",
      label: "Both Cameras",
      keyBinding: "3",
      layout: "sideBySide",
      cameras: [first, second],
    },
  ];
}

export function useViewPresets(cameras: ReadonlyMap<string, Camera>): ViewPresetsState {
  const externalCameras = useStableIds(
    [...cameras.values()]
      .filter((camera) => camera.connected)
      .sort((a, b) => a.number - b.number)
      .map((camera) => camera.uuid),
  );
  const [first, second] = externalCameras;
  const viewPresets = useMemo(() => presetsFor(first, second), [first, second]);

  const [activeViewId, setActiveViewIdState] = useState<string | null>(
    () => getSelectedViewId() || null,
  );
  const setActiveViewId = useCallback((id: string) => setActiveViewIdState(id), []);

  const lastStored = useRef(activeViewId);
  useEffect(() => {
    if (activeViewId === null || activeViewId === lastStored.current) return;
    lastStored.current = activeViewId;
    setSelectedViewId(activeViewId);
  }, [activeViewId]);

  // Starts at 0 on every mount, so a page that opens with two phones already connected keeps the
  // stored preset instead of being switched to both cameras.
  const seenCameraCount = useRef(0);
  // A pending switch must survive the next run of the reconciliation (another camera update in
  // the same turn would otherwise cancel it for good), so timers are cleared only on unmount.
  const pendingSwitches = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = pendingSwitches.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  useEffect(() => {
    if (viewPresets.length === 0) return;
    const switchTo = (id: string) => {
      // Never inside the render that noticed the change: the page and the recorder see one
      // consistent set of cameras and presets first.
      const timer = setTimeout(() => {
        pendingSwitches.current.delete(timer);
        setActiveViewIdState(id);
      }, 0);
      pendingSwitches.current.add(timer);
    };
    const previousCount = seenCameraCount.current;
    const count = externalCameras.length;
    seenCameraCount.current = count;
    if (previousCount === 1 && count === 2 && viewPresets.some(({ id }) => id === "view3")) {
      switchTo("view3");
      return;
    }
    const [firstPreset] = viewPresets;
    if (firstPreset && !viewPresets.some(({ id }) => id === activeViewId)) {
      switchTo(firstPreset.id);
    }
  }, [viewPresets, activeViewId, externalCameras]);

  const activePreset = viewPresets.find(({ id }) => id === activeViewId);
  const camerasToShow = useStableIds(
    activePreset
      ? activePreset.cameras.filter((uuid) => cameras.get(uuid)?.connected === true)
      : externalCameras,
  );
  const activeLayout: LayoutType = activePreset?.layout ?? "auto";

  return {
    viewPresets,
    activeViewId,
    setActiveViewId,
    camerasToShow,
    activeLayout,
    externalCameras,
  };
}
