import { createContext, useContext } from "react";

export interface ModalControlsContextValue {
  onInfoClick(): void;
  onDebugClick(): void;
  /** Opens the support page in the system's web browser. */
  onHelpClick(): void;
  /** While true the live view shows its connection statistics overlay. */
  webrtcStatsEnabled: boolean;
  setWebRTCStatsEnabled(enabled: boolean): void;
}

export const ModalControlsContext = createContext<ModalControlsContextValue | null>(null);

export function useModalControls(): ModalControlsContextValue {
  const controls = useContext(ModalControlsContext);
  if (!controls) throw new Error("useModalControls must be used within a BaseLayout");
  return controls;
}
