export interface DiagnosticsModalProps {
  open: boolean;
  onContinue(telemetryEnabled: boolean): Promise<void>;
}

export function DiagnosticsModal(_props: DiagnosticsModalProps) {
  return null;
}
