export function LowDiskGauge() {
  return null;
}
