// Which recorder the live view has installed, as the page's console tells it, so that a test
// presses Space only once a take can start (a press before then is refused). The hook announces
// each recorder it installs right after the controller's line with the cameras it placed; a
// preparation that lost to a newer one is destroyed as soon as its set-up ends, so its
// controller's "Initialized" is followed at once by "Destroyed"; any other "Destroyed" is the
// installed recorder's. The worker's own lines may come between and are passed over.
const RECORDER_LINE =
  /\[CFR_RECORDING\] Initialized (\w+) recorder @ (\d+)fps|\[RecorderController(?:MR)?\] (Initialized with (\d+) cameras|Destroyed)/;

/** "webcodecs @ 30fps with 1 cameras", or "none", from the console lines given. */
export function installedRecorder(lines: readonly string[]): string {
  let installed = "none";
  let placed = "?";
  let previous = "";
  for (const line of lines) {
    const match = RECORDER_LINE.exec(line);
    if (!match) continue;
    const [, engine, fps, controller, cameras] = match;
    if (engine) installed = `${engine} @ ${fps}fps with ${placed} cameras`;
    else if (cameras) placed = cameras;
    else if (controller === "Destroyed" && !previous.startsWith("Initialized with")) installed = "none";
    previous = controller ?? "";
  }
  return installed;
}
