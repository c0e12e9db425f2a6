import { useEffect, useRef } from "react";
import { toast } from "sonner";

/** Warns when a camera leaves during a recording; the recording goes on. */
export function useCameraLossWarning(cameraCount: number, isRecording: boolean): void {
  const previous = useRef(cameraCount);
  useEffect(() => {
    const before = previous.current;
    previous.current = cameraCount;
    if (isRecording && before > 0 && cameraCount < before) {
      toast.warning("Camera disconnected", {
        description:
          "A camera disconnected during recording. Press Space to stop recording if needed.",
      });
    }
  }, [cameraCount, isRecording]);
}
