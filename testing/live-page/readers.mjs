// What the end-to-end tests and the benchmarks read off the live page: the recorder it has
// installed, from its console lines, and whether a video address can still be loaded in it.

const RECORDER_LINE =
  /\[CFR_RECORDING\] Initialized (\w+) recorder @ (\d+)fps|\[RecorderController(?:MR)?\] (Initialized with (\d+) cameras|Destroyed)/;

/**
 * The recorder the live view has installed, as these console lines of its page tell it: its
 * engine, rate and number of placed cameras ("webcodecs @ 30fps with 1 cameras"), or "none" (none
 * yet, or a new one is being prepared). The hook announces each recorder it installs right after
 * the controller's line with the cameras it placed; a preparation that lost to a newer one is
 * destroyed as soon as its set-up ends, so its controller's "Initialized" is followed at once by
 * "Destroyed"; any other "Destroyed" is the installed recorder's, which goes before a new one is
 * prepared. The worker's own lines may come between and are passed over.
 */
export function installedRecorder(lines) {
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

/**
 * Runs in the page (`page.evaluate(videoLoads, address)`): whether a video element can still load
 * `address`. The page's content policy refuses any fetch but of its own origin, so an element is
 * what can still reach an object URL's file, as the review page did.
 */
export function videoLoads(address) {
  return new Promise((resolve) => {
    const probe = document.createElement("video");
    probe.muted = true;
    probe.preload = "metadata";
    const answer = (loaded) => {
      probe.removeAttribute("src");
      probe.load();
      resolve(loaded);
    };
    probe.addEventListener("loadedmetadata", () => answer(true), { once: true });
    probe.addEventListener("error", () => answer(false), { once: true });
    probe.src = address;
  });
}
