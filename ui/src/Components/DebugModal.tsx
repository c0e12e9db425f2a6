export interface DebugModalProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  webrtcStatsEnabled: boolean;
  onWebRTCStatsToggle(enabled: boolean): void;
}

export function DebugModal(_props: DebugModalProps) {
  return null;
}
