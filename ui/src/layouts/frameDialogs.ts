// The frame's dialogs open on a key, a click or the first-launch question, never on the first
// screen, so their code (and the dialog, tab, select and QR code libraries it brings) loads once
// that screen has been painted, or when a dialog is first wanted, whichever comes first.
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
  return Promise.all([infoDialog.load(), debugDialog.load(), consentDialog.load()]);
}
