// The frame's dialogs open on a key, a click or the first-launch question, never on the first
// screen, so their code (and the dialog, tab, select and QR code libraries it brings) stays out
// of the first screen's script. The two that open on a key load once that screen has been
// painted, so that a key pressed later finds them ready; the question is asked in one run only,
// so its code loads when it is to be asked.
import { lazyModule } from "../lib/lazyModule";

export const infoDialog = lazyModule(() =>
  import("../Components/InfoModal").then((module) => module.InfoModal),
);
export const debugDialog = lazyModule(() =>
  import("../Components/DebugModal").then((module) => module.DebugModal),
);
export const consentDialog = lazyModule(() =>
  import("../Components/DiagnosticsModal").then((module) => module.DiagnosticsModal),
);

export function preloadFrameDialogs(): Promise<unknown> {
  return Promise.all([infoDialog.load(), debugDialog.load()]);
}
