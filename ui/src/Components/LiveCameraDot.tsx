import { useRehabSessionContext } from "../providers/RehabSessionProvider";

/** The header's pulsing dot while at least one phone camera is connected. */
export function LiveCameraDot() {
  const { cameras } = useRehabSessionContext().session;
  const live = [...cameras.values()].some((camera) => camera.connected);
  if (!live) return null;
  return (
    <span
      role="status"
      aria-label="Camera connected"
      className="size-[10px] animate-pulse rounded-full bg-recording"
    />
  );
}
