export function LiveCameraDot() {
  return null;
}
